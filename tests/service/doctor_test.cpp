// The --doctor report line by line, with firewall-cmd and systemctl replaced by stand-ins,
// in a network namespace of the test's own.

#include "service/doctor_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>

namespace velmaron::testing {
namespace {
namespace fs = std::filesystem;

const std::vector<std::string> kPortQuery = {"--query-port", "45333/udp"};
const std::vector<std::string> kServiceQuery = {"--query-service", "mdns"};
const std::vector<std::string> kUfwQuery = {"is-active", "--quiet", "ufw"};

// Loopback, link-local and shared-space addresses are left out; the others keep their order.
const std::vector<std::string> kAddresses = {"192.168.77.5/24", "169.254.3.4/16",
                                             "100.64.1.1/10", "10.1.2.3/8"};
const std::string kLanList = "  192.168.77.5\n  10.1.2.3\n";

// No PipeWire server (an empty runtime directory), no system bus, and the stand-ins
// alone on PATH.
struct DoctorRun {
    TempDir dir;
    StubCommands stubs;
    ChildOptions options;

    DoctorRun() {
        fs::create_directories(dir.file("runtime"));
        ::chmod(dir.file("runtime").c_str(), 0700);
        write_file(dir.file("typed"), "typed by the user\n");
        // This assignment replaces the whole map, so it has to come before the single entries
        // below.
        options.env = stubs.env();
        options.env["XDG_RUNTIME_DIR"] = dir.file("runtime");
        options.env["PIPEWIRE_REMOTE"] = std::nullopt;
        options.env["PIPEWIRE_RUNTIME_DIR"] = std::nullopt;
        // Nothing creates this socket, so connecting to the system bus fails and the report has
        // its "absent" Avahi line.
        options.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + dir.file("no-system-bus");
        options.stdin_path = dir.file("typed");
    }

    // Puts `before` ahead of --doctor and an unknown option behind it; the expected status of 0
    // shows that what follows --doctor is not rejected. The call needs its testing:: prefix
    // because this member hides the free function of the same name.
    RunResult run(std::vector<std::string> before = {}) {
        std::vector<std::string> argv = {VELMARON_RECEIVER};
        argv.insert(argv.end(), before.begin(), before.end());
        argv.push_back("--doctor");
        argv.push_back("--not-looked-at");
        return testing::run(argv, options);
    }
};

struct FirewallCase {
    const char* what;
    std::function<void(StubCommands&)> install;
    std::string firewall_part;
    std::vector<StubCall> calls;
    std::string err;  // what reaches the doctor's standard error
};

TEST(Doctor, ReportForEachFirewallAnswer) {
    ASSERT_NO_THROW(enter_new_network(kAddresses));

    // The firewall-cmd stand-in writes on both streams: captured, none of it shows.
    auto firewalld = [](StubReply port, StubReply service) {
        port.out = service.out = "firewall-cmd output\n";
        port.err = service.err = "firewall-cmd complaint\n";
        // Captures by value, since the returned function is stored in the table and runs after
        // `port` and `service` are gone.
        return [=](StubCommands& stubs) {
            // Only the two exact queries get the row's replies; any other argument list ends with
            // 99 and also shows up as an unexpected call.
            stubs.add("firewall-cmd", StubReply{.status = 99},
                      {{kPortQuery, port}, {kServiceQuery, service}});
            // Installed although it should not run: `both` has no systemctl entry, so asking about
            // ufw while firewall-cmd answers fails the comparison of calls.
            stubs.add("systemctl", StubReply{.status = 99});
        };
    };
    const std::string line = "firewall ....... firewalld: 45333/udp ";
    const std::vector<StubCall> both = {call("firewall-cmd", kPortQuery),
                                        call("firewall-cmd", kServiceQuery)};
    const std::vector<StubCall> ufw = {call("systemctl", kUfwQuery)};
    // For firewall-cmd, status 0 reads as open, 1 as BLOCKED, and 2, 255 or death by a signal as
    // unknown. Unless both answers are open, the full set of hints follows, even for the part that
    // is open. With remove_self the port query succeeds and deletes the script, so the mdns query
    // cannot start: it reads as absent and only both[0] is recorded.
    const FirewallCase cases[] = {
        {"both open", firewalld({.status = 0}, {.status = 0}), line + "open, mdns open\n", both},
        {"mdns blocked", firewalld({.status = 0}, {.status = 1}),
         line + "open, mdns BLOCKED\n" + firewalld_hints(), both},
        {"port blocked", firewalld({.status = 1}, {.status = 0}),
         line + "BLOCKED, mdns open\n" + firewalld_hints(), both},
        {"port needs root", firewalld({.status = 2}, {.status = 0}),
         line + "unknown (needs root), mdns open\n" + firewalld_hints(), both},
        {"blocked and unknown", firewalld({.status = 1}, {.status = 255}),
         line + "BLOCKED, mdns unknown (needs root)\n" + firewalld_hints(), both},
        {"port query killed", firewalld({.signal = SIGKILL}, {.status = 0}),
         line + "unknown (needs root), mdns open\n" + firewalld_hints(), both},
        {"firewall-cmd gone before the mdns query",
         firewalld({.status = 0, .remove_self = true}, {.status = 0}),
         line + "open, mdns absent\n" + firewalld_hints(), {both[0]}},
        {"no firewalld, ufw active",
         [](StubCommands& stubs) {
             // The fallback of 99 means that ufw counts as active only if systemctl was asked with
             // exactly kUfwQuery.
             stubs.add("systemctl", StubReply{.status = 99}, {{kUfwQuery, StubReply{.status = 0}}});
         },
         "firewall ....... ufw is active; unless you already allowed them:\n" + kHint +
             "sudo ufw allow 45333/udp\n" + kHint + "sudo ufw allow 5353/udp\n",
         ufw},
        {"no firewalld, ufw inactive",
         [](StubCommands& stubs) {
             // Here the fallback is the success status, so a query with other arguments would
             // wrongly report ufw as active and fail the row.
             stubs.add("systemctl", StubReply{.status = 0}, {{kUfwQuery, StubReply{.status = 3}}});
         },
         no_firewall(), ufw},
        {"no firewalld, systemctl killed",
         [](StubCommands& stubs) { stubs.add("systemctl", StubReply{.signal = SIGTERM}); },
         no_firewall(), ufw},
        {"no firewalld, no systemctl", [](StubCommands&) {}, no_firewall(), {}},
        {"firewall-cmd not executable",
         [](StubCommands& stubs) {
             // The file is found on PATH but cannot be started, so the doctor must go on to ufw as
             // if firewalld were absent. It leaves no call record.
             stubs.add_not_executable("firewall-cmd");
             stubs.add("systemctl", StubReply{.status = 0});
         },
         "firewall ....... ufw is active; unless you already allowed them:\n" + kHint +
             "sudo ufw allow 45333/udp\n" + kHint + "sudo ufw allow 5353/udp\n",
         ufw},
        {"systemctl runs on this console",
         [](StubCommands& stubs) {
             // Its output goes straight to the doctor's own streams. "inactive" lands right after
             // the "firewall ....... " label, so the label must already be written out when
             // systemctl starts; "ufw?" reaches standard error.
             stubs.add("systemctl", StubReply{.status = 3, .out = "inactive\n", .err = "ufw?\n"});
         },
         "firewall ....... inactive\nno firewalld or ufw (nothing to do, or check your own "
         "firewall)\n",
         ufw, "ufw?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DoctorRun t;
        c.install(t.stubs);
        // Options ahead of --doctor are accepted and leave the report unchanged.
        RunResult r = t.run({"--channels", "2"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, doctor_header() + pipewire_unreachable() + avahi_absent() +
                             "UDP 45333 ..... free\n" + c.firewall_part + lan_heading() + kLanList);
        EXPECT_EQ(r.err, c.err);
        const auto calls = t.stubs.calls();
        // Equality of StubCall covers program and arguments only; the input is checked separately
        // below.
        EXPECT_EQ(calls, c.calls);
        // firewall-cmd is captured (nothing on its input); systemctl shares the console.
        for (const auto& made : calls) {
            EXPECT_EQ(made.input, made.program == "systemctl" ? "typed by the user\n" : "") << made;
        }
    }
}

TEST(Doctor, PortInUseWhileAReceiverRuns) {
    DoctorRun t;
    Child receiver({VELMARON_RECEIVER, "--no-audio", "--mdns", "off"}, t.options);
    // The doctor may start only once the port is bound; earlier it could still find the port free.
    ASSERT_TRUE(receiver.wait_out("→ listening on UDP 45333")) << receiver.err();

    RunResult r = t.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, doctor_header() + pipewire_unreachable() + avahi_absent() +
                         "UDP 45333 ..... in use (Address already in use (os error 98)) — a "
                         "receiver is probably already running\n" +
                         no_firewall() + lan_heading());
    // The doctor's own check of the port must not disturb the receiver that holds it.
    EXPECT_TRUE(receiver.running());
}

TEST(Doctor, NoAddressesLeavesTheHeadingAlone) {
    ASSERT_NO_THROW(enter_new_network({"169.254.9.9/16", "100.100.0.1/10"}));
    DoctorRun t;
    RunResult r = t.run();
    EXPECT_EQ(r.status, 0);
    // Matching the end of the output proves that nothing is printed after the heading.
    EXPECT_TRUE(r.out.ends_with(no_firewall() + lan_heading())) << r.out;
}

}  // namespace
}  // namespace velmaron::testing
