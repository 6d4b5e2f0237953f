// --autostart on|off as a user runs it: the unit file, the systemctl and loginctl command
// lines (stand-ins record them), the messages and the exit statuses.

#include "service/stub_commands.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>

namespace velmaron::testing {
namespace {
namespace fs = std::filesystem;

const std::string kUnit = "velmaron-receiver.service";
// Starts with a newline because it is appended straight to the unit path; the tests add the
// closing newline themselves.
const std::string kStatusHint = "\n  systemctl --user status velmaron-receiver";
const std::string kLingerNote =
    "\n  (could not enable lingering — run `sudo loginctl enable-linger $USER` if you want it "
    "alive without a login session)";

// The unit is expected to name the binary by its absolute path with symbolic links resolved.
// fs::canonical throws if the binary does not exist.
std::string receiver_path() { return fs::canonical(VELMARON_RECEIVER).string(); }

// exec_start is the whole command: the binary's path plus any options, already quoted. The result
// is compared byte for byte, so a change to the receiver's template must be repeated here.
std::string expected_unit(const std::string& exec_start) {
    return "[Unit]\n"
           "Description=Velmaron receiver (phone microphone as a PipeWire source)\n"
           "After=pipewire.service wireplumber.service\n"
           "Wants=pipewire.service\n"
           "\n"
           "[Service]\n"
           "ExecStart=" + exec_start + "\n"
           "Restart=always\n"
           "RestartSec=2\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

// The order is part of the check: systemd has to reload before it can enable a new unit. Tests for
// early failures keep only the front of this list, so loginctl must stay last.
const std::vector<StubCall> kInstallCalls(const std::string& user) {
    return {
        call("systemctl", {"--user", "daemon-reload"}),
        call("systemctl", {"--user", "enable", kUnit}),
        call("systemctl", {"--user", "restart", kUnit}),
        call("loginctl", {"enable-linger", user}),
    };
}

// The failed-removal test takes the first entry alone, so disable has to stay in front.
const std::vector<StubCall> kRemoveCalls = {
    call("systemctl", {"--user", "disable", "--now", kUnit}),
    call("systemctl", {"--user", "daemon-reload"}),
};

// One --autostart run in a directory of its own, with the stand-ins alone on PATH and
// standard input from a file, so that a direct child's use of it shows.
struct AutostartRun {
    TempDir home;
    StubCommands stubs;
    // An entry holding nullopt stands for a variable that is not set, which differs from one set
    // to an empty string. Changes must be made before run(), which hands the map to the child.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;

    AutostartRun() {
        env = stubs.env();
        // The config directory is only named here, not created, so the receiver has to make it.
        // HOME points elsewhere, so a unit written below HOME by mistake would not be found at
        // unit_path().
        env["HOME"] = home.file("home");
        env["XDG_CONFIG_HOME"] = home.file("config");
        env["USER"] = "alice";
        write_file(home.file("typed"), "typed by the user\n");
        // Relative configuration paths therefore end up inside the temporary directory.
        cwd = home.path();
    }
    // Holds only while XDG_CONFIG_HOME keeps the value set in the constructor; the test that
    // changes it works out its own paths.
    std::string unit_path() const { return home.file("config/systemd/user/" + kUnit); }

    // The wrapper goes in front of the binary, so {"prlimit", "--fsize=64", "--"} starts the
    // receiver under that limit.
    RunResult run(std::vector<std::string> args, std::vector<std::string> wrapper = {}) {
        ChildOptions options;
        options.env = env;
        options.stdin_path = home.file("typed");
        options.cwd = cwd;
        std::vector<std::string> argv = wrapper;
        argv.push_back(VELMARON_RECEIVER);
        argv.insert(argv.end(), args.begin(), args.end());
        // Qualified because this method hides the free function of the same name.
        return testing::run(argv, options);
    }
};

// The leading :: is needed to reach GoogleTest, since a plain testing here means
// velmaron::testing.
std::string what(const std::vector<std::string>& args) { return ::testing::PrintToString(args); }

TEST(AutostartOn, WritesTheUnitForTheGivenOptionsAndRunsTheCommandsInOrder) {
    const std::string exe = receiver_path();
    struct Case {
        std::vector<std::string> args;
        std::string pieces;
    };
    // pieces is what follows the binary's path in ExecStart. Options that equal their default are
    // left out, so a prefill of 100 adds nothing while 100.5 is kept. The rest appear in a fixed
    // order, not as typed, and numbers are rewritten: "+02" becomes 2. Of --mdns and --no-mdns the
    // later one counts. In names, % and $ are doubled because systemd would otherwise expand them.
    const Case cases[] = {
        {{}, ""},
        {{"--gain", "2.5", "--name", "Two Words"}, " --name 'Two Words' --gain 2.5"},
        {{"--prefill-ms", "100"}, ""},
        {{"--prefill-ms", "100.5"}, " --prefill-ms 100.5"},
        {{"--no-mdns"}, " --no-mdns"},
        {{"--mdns", "avahi"}, ""},
        {{"--mdns", "builtin"}, ""},
        {{"--no-mdns", "--mdns", "auto"}, ""},
        {{"--mdns", "avahi", "--no-mdns"}, " --no-mdns"},
        {{"--stats-secs", "5", "--no-audio"}, ""},
        {{"--gui"}, ""},
        {{"--tray", "-n", "Velmaron"}, ""},
        {{"--gain", "0.1", "--channels", "+02"}, " --channels 2 --gain 0.1"},
        {{"--fifo", ""}, " --fifo ''"},
        {{"--fifo", "/tmp/v.fifo", "--no-mdns", "--prefill-ms", "150", "-g", "4", "--channels", "2",
          "--node-name", "desk", "-n", "Desk"},
         " --name 'Desk' --node-name 'desk' --channels 2 --gain 4 --prefill-ms 150 --no-mdns"
         " --fifo '/tmp/v.fifo'"},
        {{"--name", "it's 100% \\ $HOME"}, " --name 'it\\'s 100%% \\\\ $$HOME'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(what(c.args));
        AutostartRun t;
        t.stubs.add("systemctl", StubReply{.out = "captured out\n", .err = "captured err\n"});
        t.stubs.add("loginctl");
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--autostart", "on"});
        RunResult r = t.run(args);

        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "autostart on → " + t.unit_path() + kStatusHint + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(t.unit_path()), expected_unit(exe + c.pieces));
        const auto calls = t.stubs.calls();
        EXPECT_EQ(calls, kInstallCalls("alice"));
        // systemctl runs captured (empty input), loginctl directly (this process's input).
        for (const auto& call : calls) {
            EXPECT_EQ(call.input, call.program == "loginctl" ? "typed by the user\n" : "") << call;
        }
    }
}

// Lingering is optional: whatever loginctl does, the exit status stays 0 and only the note is
// added. A USER that is unset or not UTF-8 reaches loginctl as an empty argument, and the note
// then depends on the answer alone.
TEST(AutostartOn, LingeringNoteFollowsTheOutcomeOfLoginctl) {
    struct Case {
        const char* what;
        std::optional<std::string> user;
        std::optional<StubReply> loginctl;  // none: not installed
        std::string argument;
        bool note;
    };
    const Case cases[] = {
        {"granted", "alice", StubReply{}, "alice", false},
        {"refused", "alice", StubReply{.status = 1, .err = "Access denied\n"}, "alice", true},
        {"killed", "alice", StubReply{.signal = SIGKILL}, "alice", true},
        {"USER unset", std::nullopt, StubReply{}, "", false},
        {"USER unset, empty name refused", std::nullopt, StubReply{.status = 1}, "", true},
        {"USER not UTF-8", "al\xffice", StubReply{.status = 1}, "", true},
        {"loginctl absent", "alice", std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AutostartRun t;
        t.env["USER"] = c.user;
        t.stubs.add("systemctl");
        if (c.loginctl) {
            // Any argument other than the expected one fails, so a wrong one shows as a note.
            t.stubs.add("loginctl", StubReply{.status = 9}, {{{"enable-linger", c.argument}, *c.loginctl}});
        }
        RunResult r = t.run({"--autostart", "on"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "autostart on → " + t.unit_path() + kStatusHint +
                             (c.note ? kLingerNote : "") + "\n");
        auto expected_calls = kInstallCalls(c.argument);
        // A command that is not installed cannot record a call, so the loginctl entry is dropped.
        if (!c.loginctl) expected_calls.pop_back();
        EXPECT_EQ(t.stubs.calls(), expected_calls);
    }
}

// Unlike systemctl's captured output, loginctl's goes straight to the receiver's own streams. Its
// line comes first because the success message is printed only after loginctl has finished.
TEST(AutostartOn, LoginctlSharesTheConsole) {
    AutostartRun t;
    t.stubs.add("systemctl");
    t.stubs.add("loginctl", StubReply{.out = "loginctl says\n", .err = "loginctl warns\n"});
    RunResult r = t.run({"--autostart", "on"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "loginctl says\nautostart on → " + t.unit_path() + kStatusHint + "\n");
    EXPECT_EQ(r.err, "loginctl warns\n");
}

// The cases follow the order of the steps: find the directory, create it, write the unit, then the
// three systemctl calls. Each failure stops the steps after it, and a unit already written stays
// in place.
TEST(AutostartOn, EachFailureEndsWithItsMessageAndStatusOne) {
    struct Case {
        const char* what;
        std::function<void(AutostartRun&)> prepare;
        std::string error;  // after "autostart: "; "{unit}" stands for the unit path
        // Counts the failing call too, as it was started and recorded: a failing enable gives 2. A
        // systemctl that cannot be started gives 0.
        size_t systemctl_calls;
        bool unit_written;
    };
    const std::string disk_unit = "/systemd/user/" + kUnit;
    const Case cases[] = {
        {"no configuration directory",
         [](AutostartRun& t) {
             t.env["XDG_CONFIG_HOME"] = std::nullopt;
             t.env["HOME"] = std::nullopt;
             t.stubs.add("systemctl");
         },
         "neither XDG_CONFIG_HOME nor HOME is set", 0, false},
        {"configuration directory is a file",
         [](AutostartRun& t) {
             write_file(t.home.file("config"), "not a directory\n");
             t.stubs.add("systemctl");
         },
         "create unit dir: Not a directory (os error 20)", 0, false},
        {"unit path is a directory",
         [](AutostartRun& t) {
             // The parent directories exist this way, so creating them succeeds and the failure
             // comes from putting the file in place.
             fs::create_directories(t.unit_path() + "/inside");
             t.stubs.add("systemctl");
         },
         "write {unit}: Is a directory (os error 21)", 0, false},
        {"systemctl absent", [](AutostartRun&) {},
         "systemctl: No such file or directory (os error 2)", 0, true},
        {"systemctl not executable",
         [](AutostartRun& t) { t.stubs.add_not_executable("systemctl"); },
         "systemctl: Permission denied (os error 13)", 0, true},
        {"daemon-reload fails",
         [](AutostartRun& t) {
             t.stubs.add("systemctl", StubReply{.status = 1, .err = "Failed to connect to bus: No medium found\n"});
         },
         "systemctl --user daemon-reload: Failed to connect to bus: No medium found", 1, true},
        {"enable fails",
         [](AutostartRun& t) {
             // The first reply answers every call except the one listed. The newlines around the
             // error text are expected to be trimmed from the message.
             t.stubs.add("systemctl", StubReply{},
                         {{{"--user", "enable", kUnit}, StubReply{.status = 1, .err = "\nUnit file is masked.\n"}}});
         },
         "systemctl --user enable velmaron-receiver.service: Unit file is masked.", 2, true},
        {"restart killed",
         [](AutostartRun& t) {
             // Death by a signal counts as failure just like a nonzero status. The invalid byte
             // 0xff is shown as U+FFFD, which is EF BF BD in UTF-8.
             t.stubs.add("systemctl", StubReply{},
                         {{{"--user", "restart", kUnit}, StubReply{.err = "bad \xff\n", .signal = SIGKILL}}});
         },
         "systemctl --user restart velmaron-receiver.service: bad \xEF\xBF\xBD", 3, true},
    };
    const std::string exe = receiver_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AutostartRun t;
        // Present although no case should reach it, so that a wrong call would be recorded and
        // break the comparison.
        t.stubs.add("loginctl");
        c.prepare(t);
        RunResult r = t.run({"--autostart", "on", "--no-mdns"});
        std::string error = c.error;
        // The unit path is known only once the run's directory exists, so it is filled in here; 6
        // is the length of "{unit}".
        if (auto at = error.find("{unit}"); at != std::string::npos) error.replace(at, 6, t.unit_path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "autostart: " + error + "\n");
        const auto calls = t.stubs.calls();
        std::vector<StubCall> expected = kInstallCalls("alice");
        // Cuts the four calls of a full install down to those made before the stop: 2 leaves
        // daemon-reload and enable.
        expected.resize(c.systemctl_calls);
        EXPECT_EQ(calls, expected);
        if (c.unit_written) {
            EXPECT_EQ(read_file(t.unit_path()), expected_unit(exe + " --no-mdns"));
        }
    }
}

// Sorted because directory iteration has no fixed order. Hidden files are listed too, so a
// leftover temporary file shows whatever its name is.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The unit is replaced as a whole: a write that fails half-way (here the file-size limit
// stops it after 64 bytes) leaves the previous unit intact and no temporary file behind.
TEST(AutostartOn, ReplacesTheUnitAtomically) {
    AutostartRun t;
    t.stubs.add("systemctl");
    t.stubs.add("loginctl");
    ASSERT_EQ(t.run({"--autostart", "on", "--name", "First"}).status, 0);
    const std::string first = read_file(t.unit_path());
    const std::string dir = fs::path(t.unit_path()).parent_path().string();

    // The size limit must fail the write with EFBIG instead of killing the process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // An ignored signal stays ignored across fork and exec, so the setting made in this process
    // reaches the receiver through prlimit.
    RunResult cut = t.run({"--autostart", "on", "--name", "Second"}, {"prlimit", "--fsize=64", "--"});
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "autostart: write " + t.unit_path() + ": File too large (os error 27)\n");
    EXPECT_EQ(read_file(t.unit_path()), first);
    EXPECT_EQ(entries_of(dir), std::vector<std::string>{kUnit});

    // The same command without the limit succeeds, which shows that the failed attempt left
    // nothing in the way.
    RunResult second = t.run({"--autostart", "on", "--name", "Second"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(read_file(t.unit_path()), expected_unit(receiver_path() + " --name 'Second'"));
    EXPECT_EQ(entries_of(dir), std::vector<std::string>{kUnit});
}

TEST(AutostartOn, NewFilesAndDirectoriesFollowTheUmask) {
    AutostartRun t;
    t.stubs.add("systemctl");
    t.stubs.add("loginctl");
    const mode_t previous = ::umask(027);
    RunResult r = t.run({"--autostart", "on"});
    ::umask(previous);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(t.unit_path().c_str(), &st), 0);
    // 0666 without the bits of 027 is 0640. This also catches a temporary file that keeps the 0600
    // mkstemp gives it. The directories go from 0777 to 0750 in the same way.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(t.home.file("config/systemd/user").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat(t.home.file("config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

// An empty XDG_CONFIG_HOME is not treated as unset: it gives a path relative to the working
// directory. HOME with .config is used only when the variable is missing.
TEST(AutostartOn, ConfigurationDirectoryRuleDecidesWhereTheUnitGoes) {
    struct Case {
        const char* what;
        std::optional<std::string> xdg, home;  // "{tmp}" stands for the run's directory
        // shown is the path as printed, where a relative one stays relative; on_disk is where the
        // file really lies, given that the child runs in the temporary directory.
        std::string shown, on_disk;            // relative to the run's directory
    };
    const std::string tail = "systemd/user/" + kUnit;
    const Case cases[] = {
        {"XDG_CONFIG_HOME empty: relative to the working directory", "", "{tmp}/home",
         tail, tail},
        {"only HOME", std::nullopt, "{tmp}/home", "{tmp}/home/.config/" + tail,
         "home/.config/" + tail},
        {"XDG_CONFIG_HOME relative", "rel/cfg", "{tmp}/home", "rel/cfg/" + tail, "rel/cfg/" + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AutostartRun t;
        auto fill = [&](std::string s) {
            if (auto at = s.find("{tmp}"); at != std::string::npos) s.replace(at, 5, t.home.path());
            return s;
        };
        // Keeps nullopt apart from an empty string, as the two lead to different directories.
        t.env["XDG_CONFIG_HOME"] = c.xdg ? std::optional(fill(*c.xdg)) : std::nullopt;
        t.env["HOME"] = c.home ? std::optional(fill(*c.home)) : std::nullopt;
        t.stubs.add("systemctl");
        t.stubs.add("loginctl");
        RunResult on = t.run({"--autostart", "on"});
        EXPECT_EQ(on.status, 0) << on.err;
        EXPECT_EQ(on.out, "autostart on → " + fill(c.shown) + kStatusHint + "\n");
        EXPECT_EQ(read_file(t.home.file(c.on_disk)), expected_unit(receiver_path()));

        // Switching off in the same environment must arrive at the same path, or the unit would
        // stay behind.
        RunResult off = t.run({"--autostart", "off"});
        EXPECT_EQ(off.status, 0) << off.err;
        EXPECT_FALSE(fs::exists(t.home.file(c.on_disk)));
    }
}

// Results of systemctl are ignored here: even if disable fails, the unit is removed and
// daemon-reload is still called. A unit that is already gone is no error either.
TEST(AutostartOff, DisablesRemovesReloadsAndSucceedsWhateverSystemctlSays) {
    struct Case {
        const char* what;
        bool unit_exists;
        std::optional<StubReply> systemctl;  // none: absent
    };
    const Case cases[] = {
        {"installed", true, StubReply{}},
        {"no unit file", false, StubReply{}},
        {"systemctl fails", true, StubReply{.status = 1, .err = "Failed to connect to bus\n"}},
        {"systemctl absent", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AutostartRun t;
        if (c.unit_exists) {
            fs::create_directories(fs::path(t.unit_path()).parent_path());
            write_file(t.unit_path(), "old unit\n");
        }
        if (c.systemctl) t.stubs.add("systemctl", *c.systemctl);
        // The additional --name is accepted and changes nothing.
        RunResult r = t.run({"--autostart", "off", "--name", "ignored"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "autostart off (unit removed)\n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(t.unit_path()));
        // With systemctl absent nothing can be recorded, yet the unit must be gone all the same.
        EXPECT_EQ(t.stubs.calls(), c.systemctl ? kRemoveCalls : std::vector<StubCall>{});
    }
}

TEST(AutostartOff, FailuresEndWithTheirMessageAndStatusOne) {
    {
        SCOPED_TRACE("unit path is a directory");
        AutostartRun t;
        t.stubs.add("systemctl");
        fs::create_directories(t.unit_path() + "/inside");
        RunResult r = t.run({"--autostart", "off"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "autostart: remove " + t.unit_path() + ": Is a directory (os error 21)\n");
        // Disabling comes before the removal, so it is recorded; the failed removal then stops the
        // run before daemon-reload.
        EXPECT_EQ(t.stubs.calls(), std::vector<StubCall>{kRemoveCalls[0]});
    }
    {
        SCOPED_TRACE("no configuration directory");
        AutostartRun t;
        t.stubs.add("systemctl");
        t.env["XDG_CONFIG_HOME"] = std::nullopt;
        t.env["HOME"] = std::nullopt;
        RunResult r = t.run({"--autostart", "off"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "autostart: neither XDG_CONFIG_HOME nor HOME is set\n");
        // The unit path is worked out before any command runs, so not even disable is called.
        EXPECT_TRUE(t.stubs.calls().empty());
    }
}

}  // namespace
}  // namespace velmaron::testing
