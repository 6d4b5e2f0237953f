// Taking over from the background service, with a stand-in systemctl and the final process
// replacement recorded instead of done.

#include "desktop/desktop_files.hpp"
#include "desktop/settings.hpp"
#include "desktop/takeover.hpp"
#include "service/stub_commands.hpp"
#include "support/child.hpp"
#include "support/desktop_state_fixture.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velmaron::testing {
namespace {

namespace fs = std::filesystem;

// The query the takeover must send first; with --quiet the answer is in the exit status alone, so
// a stub's status decides what the service looks like.
const std::vector<std::string> kIsEnabled = {"--user", "is-enabled", "--quiet", "velmaron-receiver.service"};

class TakeoverTest : public ::testing::Test {
protected:
    // PATH holds the stub directory alone, so no real systemctl can be reached, and both
    // configuration variables lead into the temporary directory. The unit file is there before
    // each test so that its removal shows.
    void SetUp() override {
        env.set("PATH", stubs.bin_dir());
        env.set("XDG_CONFIG_HOME", config.path());
        env.set("HOME", config.path());
        fs::create_directories(config.file("systemd/user"));
        write_file(unit_file(), "[Unit]\n");
    }

    std::string unit_file() const { return config.file("systemd/user/velmaron-receiver.service"); }
    std::string autostart_file() const { return config.file("autostart/velmaron.desktop"); }

    // Runs the takeover with the replacement recorded and failing as `failure` says.
    bool take_over(const std::string& failure = "No such file or directory (os error 2)") {
        // A real replacement comes back only when it failed, so the recorder must return an error
        // too. That brings control back to the test, which then reads the recorded path and
        // arguments.
        return take_over_background_service(*state, [&](const std::string& path, const std::vector<std::string>& argv) {
            replaced_path = path;
            replaced_argv = argv;
            return Error{failure};
        });
    }

    StubCommands stubs;
    TempDir config;
    // Destroyed before config and stubs, being declared after them, so it goes while the
    // directories it points to still exist.
    ScopedEnv env;
    // Made while the fixture is constructed, before SetUp changes the environment. The two values
    // come back as gain=2.5 and prefill_ms=60 in the settings file.
    std::shared_ptr<DesktopState> state = make_desktop_state(Settings{.prefill_ms = 60.0, .gain = 2.5f});
    std::string replaced_path;
    std::vector<std::string> replaced_argv;
};

TEST_F(TakeoverTest, EnabledServiceIsStoppedRemovedAndKeptAsAnAutostartEntry) {
    // Status 0 answers each systemctl call alike: the service is enabled, and disabling and
    // reloading succeed.
    stubs.add("systemctl", StubReply{.status = 0});
    EXPECT_TRUE(take_over());  // the failed restart reads autostart back: the entry is there

    const std::vector<StubCall> expected = {
        call("systemctl", kIsEnabled),
        call("systemctl", {"--user", "disable", "--now", "velmaron-receiver.service"}),
        call("systemctl", {"--user", "daemon-reload"}),
    };
    std::vector<StubCall> calls = stubs.calls();
    // Must stop the test here: resize(3) on a shorter list would fill it up with empty calls.
    ASSERT_GE(calls.size(), 3u);
    calls.resize(3);  // autostart_enabled() may ask is-enabled again afterwards
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(fs::exists(unit_file()));
    EXPECT_EQ(read_file(autostart_file()), format_autostart_entry().value());
    EXPECT_EQ(read_file(config.file("velmaron/settings.txt")), "gain=2.5\nprefill_ms=60\ndevice=\n");

    char self[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 0);
    EXPECT_EQ(replaced_path, std::string(self, static_cast<size_t>(n)));
    EXPECT_EQ(replaced_argv, (std::vector<std::string>{replaced_path, "--gui"}));
}

TEST_F(TakeoverTest, ServiceNotEnabledOrSystemctlMissingWritesNoAutostartEntry) {
    for (bool installed : {true, false}) {
        // Status 1 is a plain "not enabled"; in the other pass the command cannot be started at
        // all. Both must count as no.
        if (installed) stubs.add("systemctl", StubReply{.status = 1});
        else stubs.add_not_executable("systemctl");
        EXPECT_FALSE(take_over()) << installed;
        EXPECT_FALSE(fs::exists(autostart_file())) << installed;
        EXPECT_FALSE(fs::exists(unit_file())) << installed;  // removed whatever systemctl says
        EXPECT_EQ(replaced_argv.size(), 2u) << installed;
        // The takeover has just removed the unit file; the next pass needs one to remove.
        write_file(unit_file(), "[Unit]\n");
    }
}

TEST_F(TakeoverTest, NoConfigurationDirectorySkipsTheFilesAndStillRestarts) {
    stubs.add("systemctl", StubReply{.status = 0});
    // Both variables have to go, as HOME is the usual fallback for XDG_CONFIG_HOME.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    take_over();
    EXPECT_TRUE(fs::exists(unit_file()));  // no longer under any configuration directory
    std::vector<StubCall> calls = stubs.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[2], call("systemctl", {"--user", "daemon-reload"}));
    EXPECT_EQ(replaced_argv.size(), 2u);
}

TEST_F(TakeoverTest, FailedRestartIsReportedOnStandardError) {
    stubs.add("systemctl", StubReply{.status = 1});
    ::testing::internal::CaptureStderr();
    take_over("Exec format error (os error 8)");
    // The whole output is compared, so the takeover may print nothing else on this path.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "restart failed: Exec format error (os error 8)\n");
}

TEST(ProcessReplacement, RunsTheExecutableWithTheArgumentsAndEnvironment) {
    // In a child of this test, so that the test process is not the one replaced.
    TempDir dir;
    const std::string out = dir.file("out");
    ::setenv("VELMARON_TAKEOVER_PROBE", "kept", 1);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With sh -c, the first argument after the script becomes $0. Here that is "--gui", $1
        // stays empty and the variable is inherited, which gives "--gui||kept".
        const std::string script = "printf '%s|%s|%s' \"$0\" \"$1\" \"$VELMARON_TAKEOVER_PROBE\" > " + out;
        (void)replace_process_image("/bin/sh", {"/bin/sh", "-c", script, "--gui"});
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A replacement that failed would come back in the child and end it with 127.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(out), "--gui||kept");
    ::unsetenv("VELMARON_TAKEOVER_PROBE");

    // Called in the test process itself: a missing executable leaves the process in place and only
    // returns the error.
    const Error failed = replace_process_image(dir.file("missing"), {"missing", "--gui"});
    EXPECT_EQ(failed.text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmaron::testing
