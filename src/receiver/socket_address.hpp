#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace velmaron {

// An IPv4 or IPv6 socket address (for IPv6 with flow information and scope id).
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    bool operator==(const SocketAddress& other) const {
        return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
    }
};

SocketAddress make_ipv4_address(uint32_t host_order_addr, uint16_t port);

// "a.b.c.d:port", or "[v6]:port" with "%scope" inside the brackets when the scope id is not
// 0; an IPv4 sender on the dual-stack socket therefore shows as [::ffff:a.b.c.d]:port.
std::string format_socket_address(const SocketAddress& address);

}  // namespace velmaron
