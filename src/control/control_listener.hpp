#pragma once
// The single-instance socket: owning UDP port 45334 of 127.0.0.1 is what makes a desktop
// instance the only one, and the same socket then takes "show" and "quit" requests from
// later starts and from --quit.

#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "control/command_channel.hpp"

#include <sys/socket.h>

namespace velmaron {

// The control socket, close-on-exec, bound to 127.0.0.1 port 45334. An error means the
// port is taken: normally by another desktop instance.
Result<UniqueFd> bind_control_socket();

// Only this machine may send commands: an IPv4 sender in 127.0.0.0/8. The socket is IPv4
// only, so no other family can reach it.
bool is_loopback_sender(const sockaddr_storage& from);

// Thread body: turns each accepted datagram into a command on the channel. Ends (closing
// the socket and letting go of the sender) when a receive fails (an interrupted one is
// tried again), when a sender address is not IPv4, or when the channel has no receiver any
// more.
void control_listener_thread(UniqueFd socket, CommandSender commands);

// Runs control_listener_thread on a detached thread of its own.
void spawn_control_listener(UniqueFd socket, CommandSender commands);

}  // namespace velmaron
