// The PipeWire and Avahi lines of --doctor against the real daemons: a private PipeWire
// stack, and an avahi-daemon on the private system bus of a test host of its own.

#include "service/doctor_support.hpp"
#include "support/avahi_net.hpp"
#include "support/pipewire_stack.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace velmaron::testing {
namespace {

const std::string kConnected = "PipeWire ....... connected\n";
const std::string kAvahiRunning = "Avahi .......... running (mDNS via the system daemon)\n";

// The rest of the report is that of a machine in order: the port free, firewalld open for
// both, one LAN address.
std::string report(const std::string& pipewire, const std::string& avahi) {
    return doctor_header() + pipewire + avahi + "UDP 45333 ..... free\n" +
           "firewall ....... firewalld: 45333/udp open, mdns open\n" + lan_heading() +
           "  192.168.50.7\n";
}

// `env` gives the doctor a PATH with the stand-ins alone (the launcher needs its own).
std::vector<std::string> doctor_argv(const StubCommands& stubs) {
    return {"env", "PATH=" + stubs.bin_dir(), VELMARON_RECEIVER, "--doctor"};
}

TEST(DoctorWithDaemons, PipeWireLineFollowsTheServer) {
    ASSERT_NO_THROW(enter_new_network({"192.168.50.7/24"}));
    PipeWireStack stack;
    StubCommands stubs;
    stubs.add("firewall-cmd");
    ChildOptions options = stack.child_options();
    options.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + stack.runtime_dir() + "/no-system-bus";

    RunResult running = run(doctor_argv(stubs), options);
    EXPECT_EQ(running.status, 0);
    EXPECT_EQ(running.out, report(kConnected, avahi_absent())) << stack.logs();

    stack.stop_pipewire();
    RunResult stopped = run(doctor_argv(stubs), options);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(stopped.out, report(pipewire_unreachable(), avahi_absent()));
}

TEST(DoctorWithDaemons, AvahiLineFollowsTheDaemon) {
    LanHost host("doctor");
    host.ip({"addr", "add", "192.168.50.7/24", "dev", "lo"});
    StubCommands stubs;
    stubs.add("firewall-cmd");
    TempDir runtime;  // no PipeWire server here
    const std::map<std::string, std::optional<std::string>> env = {
        {"XDG_RUNTIME_DIR", runtime.path()},
        {"PIPEWIRE_REMOTE", std::nullopt},
        {"PIPEWIRE_RUNTIME_DIR", std::nullopt},
    };
    const std::string without = report(pipewire_unreachable(), avahi_absent());
    const std::string with = report(pipewire_unreachable(), kAvahiRunning);

    EXPECT_EQ(host.run(doctor_argv(stubs), env).out, without) << "a bus without the daemon";
    host.start_avahi();
    EXPECT_EQ(host.run(doctor_argv(stubs), env).out, with) << host.avahi_log();
    host.stop_avahi();
    EXPECT_EQ(host.run(doctor_argv(stubs), env).out, without) << "the daemon gone";
}

}  // namespace
}  // namespace velmaron::testing
