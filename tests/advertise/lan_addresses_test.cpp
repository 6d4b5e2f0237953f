// Which interface addresses a phone on the LAN can use.

#include "advertise/lan_addresses.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace velmaron {
namespace {

InterfaceAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return ipv4_interface_address(a, b, c, d); }

// Takes all 16 bytes as they are, so a test can build addresses whose tail looks like IPv4.
InterfaceAddress v6(const std::array<uint8_t, 16>& bytes) {
    InterfaceAddress addr;
    addr.is_ipv4 = false;
    addr.bytes = bytes;
    return addr;
}

struct FilterCase {
    InterfaceAddress address;
    bool kept;
};

TEST(CollectLanIpv4Addrs, KeepsAndDropsByRange) {
    const std::array<uint8_t, 16> loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::array<uint8_t, 16> mapped6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 20};
    const std::array<uint8_t, 16> ula6{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    const FilterCase cases[] = {
        {v4(10, 0, 0, 5), true},         {v4(192, 168, 1, 20), true},   {v4(172, 16, 0, 1), true},
        {v4(169, 253, 1, 1), true},      {v4(169, 255, 0, 1), true},    {v4(100, 63, 255, 255), true},
        {v4(100, 128, 0, 1), true},      {v4(8, 8, 8, 8), true},        {v4(224, 0, 0, 251), true},
        {v4(255, 255, 255, 255), true},  {v4(0, 0, 0, 0), true},        {v4(126, 255, 255, 255), true},
        {v4(128, 0, 0, 1), true},
        {v4(127, 0, 0, 1), false},       {v4(127, 255, 0, 1), false},   {v4(169, 254, 10, 20), false},
        {v4(169, 254, 0, 0), false},     {v4(100, 64, 0, 1), false},    {v4(100, 127, 255, 255), false},
        {v4(100, 100, 1, 1), false},     {v6(loopback6), false},        {v6(mapped6), false},
        {v6(ula6), false},
    };
    for (const auto& c : cases) {
        // Each address goes in alone, so a wrong result points at exactly one case.
        auto out = collect_lan_ipv4_addrs({c.address});
        const std::string shown = c.address.is_ipv4 ? format_ipv4({c.address.bytes[0], c.address.bytes[1],
                                                                    c.address.bytes[2], c.address.bytes[3]})
                                                    : "an IPv6 address";
        if (c.kept) {
            // An ASSERT, because out[0] on the next line needs an element.
            ASSERT_EQ(out.size(), 1u) << shown << " should stay";
            // An IPv4 address occupies the first four of the 16 bytes; the rest are not compared.
            EXPECT_EQ(0, std::memcmp(out[0].data(), c.address.bytes.data(), 4)) << shown;
        } else {
            EXPECT_TRUE(out.empty()) << shown << " should be dropped";
        }
    }
}

TEST(CollectLanIpv4Addrs, KeepsEnumerationOrderAndDuplicates) {
    const std::array<uint8_t, 16> some6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    auto out = collect_lan_ipv4_addrs({v4(127, 0, 0, 1), v4(192, 168, 1, 20), v6(some6), v4(10, 0, 0, 5),
                                       v4(169, 254, 1, 1), v4(192, 168, 1, 20)});
    std::vector<std::string> shown;
    for (const auto& a : out) shown.push_back(format_ipv4(a));
    EXPECT_EQ(shown, (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "192.168.1.20"}));
}

TEST(CollectLanIpv4Addrs, NothingUsableGivesAnEmptyList) {
    EXPECT_TRUE(collect_lan_ipv4_addrs({}).empty());
    // One address from each dropped IPv4 range, so a non-empty input can also end up as an empty
    // list.
    EXPECT_TRUE(collect_lan_ipv4_addrs({v4(127, 0, 0, 1), v4(169, 254, 3, 4), v4(100, 64, 1, 2)}).empty());
}

}  // namespace
}  // namespace velmaron
