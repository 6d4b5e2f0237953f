/*
 * Copies the system's interface addresses into a plain list and narrows that list in a separate
 * step that makes no system call, so the filter works equally on addresses built by hand.
 */
#include "advertise/lan_addresses.hpp"

#include <fmt/format.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace velmaron {

InterfaceAddress ipv4_interface_address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    InterfaceAddress addr;
    addr.bytes[0] = a;
    addr.bytes[1] = b;
    addr.bytes[2] = c;
    addr.bytes[3] = d;
    return addr;
}

std::vector<InterfaceAddress> enumerate_interface_addresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs may list an interface that has no address, and its null pointer must not
        // reach the family check.
        if (!it->ifa_addr) continue;
        InterfaceAddress addr;
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            std::memcpy(addr.bytes.data(), &in->sin_addr, 4);
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            addr.is_ipv4 = false;
            std::memcpy(addr.bytes.data(), &in6->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(addr);
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<Ipv4Address> collect_lan_ipv4_addrs(std::vector<InterfaceAddress> addresses) {
    std::vector<Ipv4Address> out;
    for (const auto& addr : addresses) {
        if (!addr.is_ipv4) continue;
        const uint8_t a = addr.bytes[0], b = addr.bytes[1];
        if (a == 127) continue;
        if (a == 169 && b == 254) continue;
        // The mask keeps the second byte's top two bits: 100.64 to 100.127 are dropped, while
        // 100.128 (0x80) stays.
        if (a == 100 && (b & 0xC0) == 0x40) continue;
        out.push_back({addr.bytes[0], addr.bytes[1], addr.bytes[2], addr.bytes[3]});
    }
    return out;
}

std::string format_ipv4(const Ipv4Address& a) {
    return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

}  // namespace velmaron
