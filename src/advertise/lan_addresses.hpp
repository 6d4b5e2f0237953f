#pragma once
// The machine's interface addresses and the IPv4 ones a phone on the LAN can use.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmaron {

struct InterfaceAddress {
    bool is_ipv4 = true;
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four, network order
};

using Ipv4Address = std::array<uint8_t, 4>;

InterfaceAddress ipv4_interface_address(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// Every address getifaddrs reports, in its order (loopback and IPv6 included); an empty
// list when the enumeration fails.
std::vector<InterfaceAddress> enumerate_interface_addresses();

// Keeps IPv4 addresses in their order, dropping loopback 127/8, link-local 169.254/16 and
// the shared address space 100.64/10. Duplicates and every other range stay.
std::vector<Ipv4Address> collect_lan_ipv4_addrs(std::vector<InterfaceAddress> addresses);

std::string format_ipv4(const Ipv4Address& address);

}  // namespace velmaron
