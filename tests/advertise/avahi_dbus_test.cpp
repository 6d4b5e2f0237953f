// The Avahi D-Bus client and the publisher over a real system bus: against a real
// avahi-daemon, and against a scripted service that owns Avahi's bus name and answers
// with replies of the wrong shape.

#include "advertise/avahi_client.hpp"
#include "advertise/avahi_publish.hpp"
#include "support/avahi_net.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace velmaron::testing {
namespace {

// Points this process's system bus at a test host's bus for as long as it lives.
class SystemBusOf {
public:
    explicit SystemBusOf(const std::string& address) {
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusOf() {
        if (saved_) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
        else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

private:
    std::optional<std::string> saved_;
};

// What the process writes to its standard output and error while `body` runs.
std::string output_of(const std::function<void()>& body) {
    TempDir dir;
    const std::string path = dir.file("out");
    std::fflush(nullptr);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    ::dup2(file, 1);
    ::dup2(file, 2);
    body();
    std::fflush(nullptr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(file);
    return read_file(path);
}

AvahiConnectionHandle connect(const LanHost& host) {
    SystemBusOf bus(host.bus_address());
    auto connection = open_system_bus();
    if (!connection) throw std::runtime_error(connection.error_text());
    return connection.value();
}

TEST(AvahiAvailable, AnswersOnlyWhenTheDaemonDoes) {
    LanHost with_daemon("avail");
    with_daemon.start_avahi();
    LanHost without_daemon("noavahi");
    struct Case {
        const char* what;
        std::string bus;
        bool expected;
    } cases[] = {
        {"no system bus at all", "unix:path=" + without_daemon.dir() + "/no-such-bus", false},
        {"a bus without the daemon", without_daemon.bus_address(), false},
        {"a bus with the daemon", with_daemon.bus_address(), true},
    };
    for (const auto& c : cases) {
        SystemBusOf bus(c.bus);
        bool available = !c.expected;
        EXPECT_EQ(output_of([&] { available = avahi_available(); }), "") << c.what << ": prints nothing";
        EXPECT_EQ(available, c.expected) << c.what;
    }
}

class RealDaemon : public ::testing::Test {
protected:
    void SetUp() override { host.start_avahi(); }

    size_t published_copies(const std::string& name) {
        size_t n = 0;
        for (const auto& s : host.browse("_velmaron._udp")) n += s.name == name && s.interface == "lo";
        return n;
    }

    // Few entry groups per client, so that any left behind soon block new ones.
    LanHost host{"daemon", LanHostOptions{"", {"objects-per-client-max=3"}}};
    const std::string label = "Desk-" + std::to_string(::getpid());
};

TEST_F(RealDaemon, PublishesAndRepublishesInAFreshGroup) {
    AvahiState state{std::nullopt, label, "", connect(host)};
    Status first = advertise_with_avahi(state);
    ASSERT_TRUE(first) << first.error_text() << host.avahi_log();
    ASSERT_TRUE(state.group);
    EXPECT_EQ(state.host, host.avahi_host_name() + ".local");
    const std::string first_group = *state.group;

    auto group = make_entry_group_proxy(*state.connection, first_group);
    ASSERT_TRUE(group) << group.error_text();
    EXPECT_TRUE(eventually([&] {
        auto s = group.value()->state();
        return s && s.value() == kAvahiGroupEstablished;
    }));
    ASSERT_TRUE(eventually([&] { return published_copies(label) == 1; }, 30s)) << host.avahi_log();
    auto seen = host.browse("_velmaron._udp");
    for (const auto& s : seen) {
        if (s.name != label) continue;
        EXPECT_EQ(s.port, "45333");
        EXPECT_EQ(s.txt, "");
        EXPECT_EQ(s.host, host.avahi_host_name() + ".local");
    }

    // The same name again in a new group: only possible because the old one was freed
    // (the daemon refuses a name that another group of its own still holds).
    Status again = advertise_with_avahi(state);
    ASSERT_TRUE(again) << again.error_text();
    EXPECT_NE(*state.group, first_group);
    EXPECT_FALSE(group.value()->state()) << "the old group is gone from the daemon";
    EXPECT_TRUE(eventually([&] { return published_copies(label) == 1; }, 30s));
}

TEST_F(RealDaemon, FailedPublishesLeaveNoGroupsBehind) {
    AvahiState state{std::nullopt, std::string(64, 'n'), "", connect(host)};  // longer than a DNS label
    // More attempts than the daemon allows groups per client: a group kept by any of them
    // would make a later attempt fail at EntryGroupNew instead.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Status s = advertise_with_avahi(state);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error_text().rfind("AddService: ", 0), 0u) << "attempt " << attempt << ": " << s.error_text();
        EXPECT_FALSE(state.group);
    }
    state.name = label;
    Status s = advertise_with_avahi(state);
    EXPECT_TRUE(s) << s.error_text();
}

TEST_F(RealDaemon, RepublishAfterARestartIgnoresTheStaleGroup) {
    AvahiState state{std::nullopt, label, "", connect(host)};
    ASSERT_TRUE(advertise_with_avahi(state));
    const std::string stale = *state.group;
    host.stop_avahi();
    host.start_avahi();

    auto group = make_entry_group_proxy(*state.connection, stale);
    ASSERT_TRUE(group) << "a proxy is only a name: " << group.error_text();
    Status freed = group.value()->free();
    EXPECT_FALSE(freed) << "the restarted daemon does not know " << stale;
    EXPECT_FALSE(group.value()->state());

    Status s = advertise_with_avahi(state);
    ASSERT_TRUE(s) << s.error_text();
    EXPECT_TRUE(eventually([&] { return published_copies(label) == 1; }, 30s));
}

TEST_F(RealDaemon, EntryGroupPathIsCheckedBeforeAnyCall) {
    auto connection = connect(host);
    for (const std::string bad : {"", "relative/path", "/trailing/", "/double//slash", "/bad-char"}) {
        auto group = make_entry_group_proxy(*connection, bad);
        ASSERT_FALSE(group) << bad;
        EXPECT_EQ(group.error_text().rfind("entry group path: ", 0), 0u) << group.error_text();
    }
    for (const std::string good : {"/", "/Client0/EntryGroup1", "/a_b/C9"}) {
        EXPECT_TRUE(make_entry_group_proxy(*connection, good)) << good;
    }
}

// A service that takes Avahi's bus name on a test host's bus and answers the server's
// methods as the test scripts them. The bus library holds a reply to the signature a
// method declares, so every change of script registers the object anew.
class ScriptedAvahi {
public:
    struct Reply {
        std::string signature;
        std::function<void(sdbus::MethodReply&)> fill;
    };

    explicit ScriptedAvahi(const LanHost& host) {
        SystemBusOf bus(host.bus_address());
        connection_ = sdbus::createSystemBusConnection("org.freedesktop.Avahi");
    }
    ~ScriptedAvahi() { stop(); }

    void answer(const std::string& method, Reply reply) {
        stop();
        script_[method] = std::move(reply);
        object_ = sdbus::createObject(*connection_, "/");
        for (const auto& [name, r] : script_) {
            object_->registerMethod("org.freedesktop.Avahi.Server", name, "", r.signature,
                                    [fill = r.fill](sdbus::MethodCall call) {
                                        auto out = call.createReply();
                                        fill(out);
                                        out.send();
                                    });
        }
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
        running_ = true;
    }

private:
    void stop() {
        if (running_) connection_->leaveEventLoop();
        running_ = false;
        object_.reset();
    }

    std::map<std::string, Reply> script_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    bool running_ = false;
};

TEST(AvahiReplies, OnlyTheExpectedShapeCounts) {
    LanHost host("scripted");
    using Reply = ScriptedAvahi::Reply;
    auto text = [](const char* s) { return Reply{"s", [s](sdbus::MethodReply& r) { r << std::string(s); }}; };
    auto number = [](int32_t v) { return Reply{"i", [v](sdbus::MethodReply& r) { r << v; }}; };
    const Reply two_texts{"ss", [](sdbus::MethodReply& r) { r << std::string("avahi 0.8") << std::string("extra"); }};
    const Reply nothing{"", [](sdbus::MethodReply&) {}};

    struct Case {
        const char* what;
        Reply version;
        bool available;
    } cases[] = {
        {"one string", text("avahi 0.8"), true},
        {"a number", number(8), false},
        {"two strings", two_texts, false},
        {"nothing", nothing, false},
    };
    ScriptedAvahi daemon(host);
    for (const auto& c : cases) {
        daemon.answer("GetVersionString", c.version);
        SystemBusOf bus(host.bus_address());
        EXPECT_EQ(avahi_available(), c.available) << c.what;
    }

    // States are handed back as the daemon sends them, whatever they are; judging them
    // is the watchdog's business.
    for (int32_t value : {2, 4, 77, -3}) {
        daemon.answer("GetState", number(value));
        auto server = make_avahi_server_proxy(*connect(host));
        ASSERT_TRUE(server);
        auto state = server.value()->state();
        ASSERT_TRUE(state) << state.error_text();
        EXPECT_EQ(state.value(), value);
    }

    // A new group's path must come back as an object path, not as a string.
    daemon.answer("GetHostNameFqdn", text("box.local"));
    daemon.answer("EntryGroupNew", text("/Client0/EntryGroup1"));
    AvahiState state{std::nullopt, "kitchen", "", connect(host)};
    Status s = advertise_with_avahi(state);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error_text().rfind("EntryGroupNew: ", 0), 0u) << s.error_text();
}

}  // namespace
}  // namespace velmaron::testing
