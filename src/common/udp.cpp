/*
 * Opens a UDP socket and binds it, with UniqueFd owning it throughout.
 */
#include "common/udp.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace velmaron {

Result<UniqueFd> bind_udp_ipv4(uint32_t address, uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return os_error(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(address);
    // The error is built from errno before fd is destroyed, so closing the socket cannot change
    // it.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return os_error(errno);
    return fd;
}

}  // namespace velmaron
