// The receiver advertising through a real avahi-daemon on its own host, seen by a second
// host's daemon across a veth link; and its watchdog when that daemon restarts, renames the
// host or finds the name taken on the LAN.

#include "receiver_net.hpp"

#include <gtest/gtest.h>

namespace velmaron::testing {
namespace {

// Checks a receiver process from two sides: the lines it prints and the service the Avahi daemons
// report. SetUp links the two hosts before it starts either daemon, and start_published then
// launches the receiver on rx and returns it with its start-up output read. The watchdog tests add
// a daemon restart, a rename or a name clash, wait for the re-advertise line and only then resolve
// the service. The label is shared by the receiver, the expected lines and the lookups, so they
// must all use the same one.
class AvahiPath : public ::testing::Test {
protected:
    void SetUp() override {
        std::tie(rx_link, peer_link) = connect_hosts(rx, "10.77.0.1/24", peer, "10.77.0.2/24");
        rx.start_avahi();
        peer.start_avahi();
    }

    // The daemon's version as it words it, read with dbus-send.
    std::string daemon_version() const {
        auto reply = rx.avahi_server_call("GetVersionString");
        if (!reply) return "(no answer)";
        // The marker is 8 characters long, so the text begins at open + 8. With three leading
        // spaces and the version avahi 0.8, open is 3 and close is 20, which gives 9 characters
        // from position 11. The length check below also catches a reply whose last quote is the
        // opening one.
        const size_t open = reply->find("string \"");
        const size_t close = reply->rfind('"');
        if (open == std::string::npos || close <= open + 8) return "(unparsed)";
        return reply->substr(open + 8, close - open - 8);
    }

    std::string rx_host() const { return rx.avahi_host_name() + ".local"; }

    std::unique_ptr<Child> start_published(const std::string& mode = "avahi") {
        auto receiver = start_receiver(rx, mode, label);
        // The no-audio line is printed after the advertisement line, so once it has arrived the
        // search below needs no wait of its own. The checks are EXPECTs because ASSERT cannot be
        // used in a function that returns a value.
        EXPECT_TRUE(receiver->wait_out(kNoAudioLine)) << receiver->out() << receiver->err();
        EXPECT_NE(receiver->out().find(avahi_line(label, daemon_version())), std::string::npos)
            << receiver->out() << receiver->err();
        return receiver;
    }

    LanHost rx{"rx"};
    LanHost peer{"peer"};
    std::string rx_link, peer_link;
    const std::string label = test_label("Study");
};

TEST_F(AvahiPath, PublishesThroughTheDaemonInEitherMode) {
    for (const std::string mode : {"avahi", "auto"}) {
        auto receiver = start_published(mode);
        auto seen = resolve_on(peer, label, [&](const BrowsedService& s) { return s.host == rx_host(); });
        ASSERT_TRUE(seen) << mode << ": " << describe(peer.browse("_velmaron._udp"));
        EXPECT_EQ(seen->interface, peer_link);
        EXPECT_EQ(seen->type, "_velmaron._udp");
        EXPECT_EQ(seen->address, "10.77.0.1");
        EXPECT_EQ(seen->port, "45333");
        EXPECT_EQ(seen->txt, "") << "no TXT properties";
        EXPECT_EQ(receiver->err(), "") << mode;

        // The group belongs to the receiver's bus connection: it goes with the process.
        receiver.reset();
        // The next mode publishes the same label on the same host, so the old entry has to be gone
        // first or it could be mistaken for the new one.
        EXPECT_TRUE(eventually([&] { return matching(rx.browse("_velmaron._udp"), label).empty(); }, 30s))
            << mode;
    }
}

TEST_F(AvahiPath, WatchdogRepublishesAfterTheDaemonRestarts) {
    auto receiver = start_published();
    rx.stop_avahi();
    rx.start_avahi();
    EXPECT_TRUE(receiver->wait_out("→ avahi: entry group gone (avahi-daemon restarted?); re-advertised \"" + label +
                                   "\" at " + rx_host() + "\n"))
        << receiver->out() << receiver->err();
    EXPECT_TRUE(resolve_on(rx, label, [](const BrowsedService&) { return true; }))
        << describe(rx.browse("_velmaron._udp"));
    EXPECT_EQ(receiver->err(), "") << "a daemon that is away is waited for in silence";
}

TEST_F(AvahiPath, WatchdogFollowsAHostNameChange) {
    auto receiver = start_published();
    const std::string renamed = test_label("renamed");
    ASSERT_EQ(rx.run({"avahi-set-host-name", renamed}).status, 0);
    EXPECT_TRUE(receiver->wait_out("→ avahi: host name is now " + renamed + ".local; re-advertised \"" + label +
                                   "\" at " + renamed + ".local\n"))
        << receiver->out() << receiver->err();
    // The peer may still hold records from before the rename, so only an entry with the new host
    // name is accepted.
    auto seen = resolve_on(peer, label, [&](const BrowsedService& s) { return s.host == renamed + ".local"; });
    EXPECT_TRUE(seen) << describe(peer.browse("_velmaron._udp"));
}

TEST_F(AvahiPath, NameTakenOnTheLanMovesToTheAlternativeName) {
    // Another machine on the link already publishes this name.
    auto other = peer.spawn({"avahi-publish", "-s", label, "_velmaron._udp", "45333"});
    // The other publisher must hold the name before the receiver starts; otherwise the receiver
    // might not be the one that has to give way.
    ASSERT_TRUE(other->wait_until([&] { return (other->out() + other->err()).find("Established") != std::string::npos; }))
        << other->out() << other->err();

    // Start-up still reports the original label, because the clash is found later by the watchdog.
    auto receiver = start_published();
    const std::string alternative = label + " #2";
    EXPECT_TRUE(receiver->wait_out("→ avahi: \"" + label + "\" is taken on the LAN, now \"" + alternative +
                                   "\"; re-advertised \"" + alternative + "\" at " + rx_host() + "\n"))
        << receiver->out() << receiver->err();
    auto seen = resolve_on(peer, alternative, [&](const BrowsedService& s) { return s.host == rx_host(); });
    EXPECT_TRUE(seen) << describe(peer.browse("_velmaron._udp"));
    EXPECT_EQ(receiver->err(), "");
}

}  // namespace
}  // namespace velmaron::testing
