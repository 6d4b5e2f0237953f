/*
 * Builds IPv4 socket addresses and turns IPv4 and IPv6 ones into text. Ports and IPv4 addresses
 * are in host order at the interface and in network order inside the storage.
 */
#include "receiver/socket_address.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

namespace velmaron {

SocketAddress make_ipv4_address(uint32_t host_order_addr, uint16_t port) {
    SocketAddress a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(host_order_addr);
    // Equality compares this many bytes, so the length has to match the family. 0x7F000001 gives
    // 127.0.0.1.
    a.length = sizeof(sockaddr_in);
    return a;
}

std::string format_socket_address(const SocketAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return fmt::format("{}:{}", text, ntohs(in->sin_port));
    }
    // Every family other than AF_INET is read as IPv6, so callers must pass one of the two.
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    // The scope is printed as its number, not as an interface name, for example [fe80::1%2]:45333.
    if (in6->sin6_scope_id != 0) {
        return fmt::format("[{}%{}]:{}", text, in6->sin6_scope_id, ntohs(in6->sin6_port));
    }
    return fmt::format("[{}]:{}", text, ntohs(in6->sin6_port));
}

}  // namespace velmaron
