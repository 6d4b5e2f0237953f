#pragma once
// A close-on-exec, blocking UDP socket bound to one IPv4 address and port: the audio
// socket's IPv4 fallback, the control socket and the control client's own socket.

#include "common/result.hpp"
#include "common/unique_fd.hpp"

#include <cstdint>

namespace velmaron {

// address in host byte order (INADDR_ANY, INADDR_LOOPBACK, ...); port 0 lets the system pick.
// The error is the system's, for the socket call or the bind.
Result<UniqueFd> bind_udp_ipv4(uint32_t address, uint16_t port);

}  // namespace velmaron
