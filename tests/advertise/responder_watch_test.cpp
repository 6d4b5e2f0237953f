// The built-in responder's service description and its address watch, driven pass by pass
// against a recording responder.

#include "advertise/advertiser.hpp"
#include "advertise/builtin_responder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmaron {
namespace {

Ipv4Address ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

// Joins the addresses in list order without sorting, so comparing two such strings also compares
// the order.
std::string shown(const std::vector<Ipv4Address>& list) {
    std::string out;
    for (const auto& a : list) out += (out.empty() ? "" : ",") + format_ipv4(a);
    return out;
}

// Notes each call before deciding whether to refuse it, so refused attempts appear in the log and
// in the registered list. The flags are read on each call and can be flipped between passes.
class RecordingResponder : public MdnsResponder {
public:
    Status register_service(ServiceInfo info) override {
        calls.push_back("register " + info.fullname() + " " + shown(info.addresses));
        registered.push_back(info);
        if (refuse_register) return Error{"refused"};
        return {};
    }
    Status unregister_service(const std::string& fullname) override {
        calls.push_back("unregister " + fullname);
        if (refuse_unregister) return Error{"no such service"};
        return {};
    }

    std::vector<std::string> calls;
    std::vector<ServiceInfo> registered;
    bool refuse_register = false;
    bool refuse_unregister = false;
};

TEST(BuildServiceInfo, FillsTheDescription) {
    auto info = build_service_info("kitchen", "kitchen.local.", {ip(192, 168, 1, 20), ip(10, 0, 0, 5)});
    ASSERT_TRUE(info) << info.error_text();
    EXPECT_EQ(info.value().service_type, "_velmaron._udp.local.");
    EXPECT_EQ(info.value().instance_name, "kitchen");
    EXPECT_EQ(info.value().host_name, "kitchen.local.");
    EXPECT_EQ(shown(info.value().addresses), "192.168.1.20,10.0.0.5");
    EXPECT_EQ(info.value().port, 45333);
    EXPECT_TRUE(info.value().txt.empty());
    // The full name is the instance name, a dot and the service type. Unregistering goes by this
    // string, so it has to match what was registered.
    EXPECT_EQ(info.value().fullname(), "kitchen._velmaron._udp.local.");
}

// Three descriptions that can't be published: an instance name of 64 bytes where a DNS label holds
// 63, an empty instance name, and a host name whose first label is too long.
TEST(BuildServiceInfo, RefusesWhatTheResponderCannotPublish) {
    const std::string too_long(64, 'a');  // one more than a DNS label holds
    struct Case {
        std::string instance, host;
    } cases[] = {{too_long, "kitchen.local."}, {"", "kitchen.local."}, {"kitchen", too_long + ".local."}};
    for (const auto& c : cases) {
        auto info = build_service_info(c.instance, c.host, {ip(10, 0, 0, 5)});
        ASSERT_FALSE(info) << c.instance << " / " << c.host;
        // rfind() with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(info.error_text().rfind("service info: ", 0), 0u) << info.error_text();
        // Longer than the bare prefix, so the error must also carry a reason.
        EXPECT_GT(info.error_text().size(), std::string("service info: ").size());
    }
}

// Starts from the state after a successful registration with two addresses. The watch is filled in
// by hand, without a register call, so the log is empty and whatever it holds later comes from the
// pass under test.
class ResponderWatchTest : public ::testing::Test {
protected:
    ResponderWatchTest() {
        watch.addresses = {ip(192, 168, 1, 20), ip(10, 0, 0, 5)};
        watch.instance_name = "kitchen";
        watch.host_name = "kitchen.local.";
        watch.service_fullname = "kitchen._velmaron._udp.local.";
        // The watch shares the recorder with the test, so its calls can be read through the
        // fixture's own pointer.
        watch.daemon = responder;
    }

    std::shared_ptr<RecordingResponder> responder = std::make_shared<RecordingResponder>();
    ResponderWatch watch;
};

// The second list is the first one reversed. It must count as equal, and the stored list must not
// take over the new order either.
TEST_F(ResponderWatchTest, SameAddressesInAnyOrderChangeNothing) {
    for (const auto& list : {std::vector<Ipv4Address>{ip(192, 168, 1, 20), ip(10, 0, 0, 5)},
                             std::vector<Ipv4Address>{ip(10, 0, 0, 5), ip(192, 168, 1, 20)}}) {
        responder_watch_pass(watch, list);
        EXPECT_TRUE(responder->calls.empty()) << shown(list);
        EXPECT_EQ(shown(watch.addresses), "192.168.1.20,10.0.0.5") << "the registered order stays";
    }
}

TEST_F(ResponderWatchTest, AddedOrReplacedAddressReRegistersInEnumerationOrder) {
    struct Step {
        std::vector<Ipv4Address> current;
        std::string registered;
    } steps[] = {
        {{ip(10, 0, 0, 5), ip(172, 16, 0, 1), ip(192, 168, 1, 20)}, "10.0.0.5,172.16.0.1,192.168.1.20"},  // added
        {{ip(10, 0, 0, 9), ip(172, 16, 0, 1), ip(192, 168, 1, 20)}, "10.0.0.9,172.16.0.1,192.168.1.20"},  // replaced
        {{ip(10, 0, 0, 9), ip(10, 0, 0, 9), ip(172, 16, 0, 1), ip(192, 168, 1, 20)},                        // duplicate
         "10.0.0.9,10.0.0.9,172.16.0.1,192.168.1.20"},
    };
    for (const auto& step : steps) {
        // Cleared for each step, so the expected log holds just one unregister and one register,
        // in that order.
        responder->calls.clear();
        responder_watch_pass(watch, step.current);
        EXPECT_EQ(responder->calls,
                  (std::vector<std::string>{"unregister kitchen._velmaron._udp.local.",
                                            "register kitchen._velmaron._udp.local. " + step.registered}));
        EXPECT_EQ(shown(watch.addresses), step.registered);
    }
    // The re-registration must change only the addresses; the names and the port stay as they
    // were.
    const ServiceInfo& last = responder->registered.back();
    EXPECT_EQ(last.instance_name, "kitchen");
    EXPECT_EQ(last.host_name, "kitchen.local.");
    EXPECT_EQ(last.port, 45333);
}

TEST_F(ResponderWatchTest, NetworkDownKeepsTheRegistrationUntilOtherAddressesAppear) {
    responder_watch_pass(watch, {});                                         // network down
    responder_watch_pass(watch, {ip(10, 0, 0, 5), ip(192, 168, 1, 20)});    // back, same addresses
    EXPECT_TRUE(responder->calls.empty());
    responder_watch_pass(watch, {});
    responder_watch_pass(watch, {ip(10, 0, 0, 7)});                         // back with another one
    EXPECT_EQ(responder->calls, (std::vector<std::string>{"unregister kitchen._velmaron._udp.local.",
                                                          "register kitchen._velmaron._udp.local. 10.0.0.7"}));
}

TEST_F(ResponderWatchTest, RefusedRegistrationKeepsOldListAndIsTriedAgain) {
    responder->refuse_register = true;
    responder->refuse_unregister = true;  // and an unregister error changes nothing either
    const std::vector<Ipv4Address> current{ip(10, 0, 0, 7)};
    responder_watch_pass(watch, current);
    EXPECT_EQ(shown(watch.addresses), "192.168.1.20,10.0.0.5");
    responder_watch_pass(watch, current);
    // Two passes give two full pairs: the failed unregister does not keep the register from being
    // tried.
    EXPECT_EQ(responder->calls, (std::vector<std::string>{"unregister kitchen._velmaron._udp.local.",
                                                          "register kitchen._velmaron._udp.local. 10.0.0.7",
                                                          "unregister kitchen._velmaron._udp.local.",
                                                          "register kitchen._velmaron._udp.local. 10.0.0.7"}));
    responder->refuse_register = false;
    responder_watch_pass(watch, current);
    // With the refusal lifted, the third pass succeeds and the new address is finally stored.
    EXPECT_EQ(shown(watch.addresses), "10.0.0.7");
}

// A 64-byte instance name makes the new description invalid. The pass has to find that out before
// it unregisters, or the working service would be withdrawn with nothing to replace it.
TEST_F(ResponderWatchTest, UnusableDescriptionChangesNothing) {
    watch.instance_name = std::string(64, 'a');
    responder_watch_pass(watch, {ip(10, 0, 0, 7)});
    EXPECT_TRUE(responder->calls.empty());
    EXPECT_EQ(shown(watch.addresses), "192.168.1.20,10.0.0.5");
}

// The error from the responder has no way back to the caller, and the service is withdrawn by its
// full name.
TEST(StopBuiltinResponder, UnregistersThroughItsHandleOnly) {
    auto responder = std::make_shared<RecordingResponder>();
    responder->refuse_unregister = true;  // an error is dropped
    stop_builtin_responder({"kitchen._velmaron._udp.local.", "kitchen", responder});
    EXPECT_EQ(responder->calls, (std::vector<std::string>{"unregister kitchen._velmaron._udp.local."}));
    // The temporary advertisement held a second reference during the call; a count of one shows
    // that no copy outlives it.
    EXPECT_EQ(responder.use_count(), 1) << "the advertisement's handle is let go";
}

// Only the built-in variant carries a responder handle. The single log entry must come from the
// third call, and the other two variants have to pass through without trouble.
TEST(DestroyAdvertiser, WithdrawsOnlyTheBuiltinService) {
    auto responder = std::make_shared<RecordingResponder>();
    destroy_advertiser({Advertiser::Avahi{"kitchen", "avahi 0.8"}});
    destroy_advertiser({Advertiser::Off{}});
    destroy_advertiser({Advertiser::Builtin{"kitchen._velmaron._udp.local.", "kitchen", responder}});
    EXPECT_EQ(responder->calls, (std::vector<std::string>{"unregister kitchen._velmaron._udp.local."}));
}

}  // namespace
}  // namespace velmaron

namespace velmaron {
namespace {

// A usable label is given, yet the mode decides: the variant has to hold the Off alternative.
TEST(StartAdvertising, OffAdvertisesNothing) {
    Advertiser advertiser = start_advertising(MdnsMode::Off, "kitchen");
    EXPECT_TRUE(std::holds_alternative<Advertiser::Off>(advertiser.value));
}

}  // namespace
}  // namespace velmaron
