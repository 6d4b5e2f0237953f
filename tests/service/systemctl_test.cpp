// The systemctl runner and the child-process layer under it, against stand-in commands.

#include "common/process.hpp"
#include "desktop/systemctl.hpp"
#include "service/stub_commands.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace velmaron::testing {
namespace {

// The unit name handed to the runner as one plain argument and expected back unchanged in the
// recorded calls.
const std::string kUnit = "velmaron-receiver.service";
const std::string kReplacement = "\xEF\xBF\xBD";

// Puts the stand-ins alone on PATH and a file with text on standard input, so that a
// child that reads an inherited standard input would see it.
class StubEnvironment {
public:
    // Both process-wide settings are saved before they are replaced: dup(0) keeps the real
    // standard input open while dup2 puts the file over it. Without the saved copies the
    // destructor could not restore them for later tests.
    StubEnvironment() {
        write_file(input_.file("typed"), "typed by the user\n");
        int fd = ::open(input_.file("typed").c_str(), O_RDONLY);
        saved_stdin_ = ::dup(0);
        ::dup2(fd, 0);
        ::close(fd);
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        ::setenv("PATH", stubs.bin_dir().c_str(), 1);
    }
    ~StubEnvironment() {
        ::setenv("PATH", saved_path_.c_str(), 1);
        ::dup2(saved_stdin_, 0);
        ::close(saved_stdin_);
    }
    StubCommands stubs;

private:
    TempDir input_;
    std::string saved_path_;
    int saved_stdin_ = -1;
};

struct RunnerCase {
    const char* what;
    std::optional<StubReply> reply;  // none: no systemctl at all
    // Set only with an empty reply: a file named systemctl is then on PATH but cannot be run,
    // which gives error 13 instead of 2.
    bool not_executable = false;
    std::optional<std::string> plain_error;  // the error with the command in front, none for success
    std::optional<std::string> user_error;   // the error alone
};

TEST(SystemctlRunner, ResultAndErrorTextForEachWayTheCommandEnds) {
    const std::string plain_prefix = "systemctl --user restart velmaron-receiver.service: ";
    // Only standard error makes the text, cut at both ends with inner line ends kept: " \n\t
    // two\nlines \n\n" becomes "two\nlines", and "ignored" from standard output is dropped. The
    // literal is split after \xff because b, a and d are hex digits and would join the escape. The
    // cut-off pair \xe2\x82 gives one replacement character, not two.
    const RunnerCase cases[] = {
        {"success with text on both streams", StubReply{.out = "out\n", .err = "warning: something\n"}, false,
         std::nullopt, std::nullopt},
        {"failure with one line", StubReply{.status = 1, .err = "Failed to restart: Unit not found.\n"}, false,
         plain_prefix + "Failed to restart: Unit not found.", "Failed to restart: Unit not found."},
        {"failure with white space around", StubReply{.status = 5, .out = "ignored\n", .err = " \n\t two\nlines \n\n"},
         false, plain_prefix + "two\nlines", "two\nlines"},
        {"failure without text", StubReply{.status = 4}, false, plain_prefix, ""},
        {"killed by a signal after writing", StubReply{.err = "about to die\n", .signal = SIGKILL},
         false, plain_prefix + "about to die", "about to die"},
        {"terminated without text", StubReply{.signal = SIGTERM}, false, plain_prefix, ""},
        {"standard error that is not UTF-8", StubReply{.status = 1, .err = "\xff" "bad\xc3 end\xe2\x82\n"},
         false, plain_prefix + kReplacement + "bad" + kReplacement + " end" + kReplacement,
         kReplacement + "bad" + kReplacement + " end" + kReplacement},
        {"not installed", std::nullopt, false,
         "systemctl: No such file or directory (os error 2)",
         "systemctl: No such file or directory (os error 2)"},
        {"not executable", std::nullopt, true, "systemctl: Permission denied (os error 13)",
         "systemctl: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each case, so the call log starts empty and holds the two runs below at most.
        StubEnvironment env;
        if (c.reply) env.stubs.add("systemctl", *c.reply);
        if (c.not_executable) env.stubs.add_not_executable("systemctl");

        const std::optional<SystemctlFailure> plain = run_systemctl_user({"restart", kUnit});
        const std::optional<SystemctlFailure> user = run_systemctl_user({"is-active", "--quiet", kUnit});

        EXPECT_EQ(plain.has_value(), c.plain_error.has_value());
        if (plain && c.plain_error) {
            EXPECT_EQ(plain->with_command(), *c.plain_error);
            // started tells a command that ran and failed, by status or signal, from one that
            // could not be executed; for the latter with_command() gives the same text as the bare
            // error.
            EXPECT_EQ(plain->started, c.reply.has_value());
        }
        EXPECT_EQ(user.has_value(), c.user_error.has_value());
        if (user && c.user_error) {
            EXPECT_EQ(user->text, *c.user_error);
        }

        const auto calls = env.stubs.calls();
        if (c.reply) {
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0], call("systemctl", {"--user", "restart", kUnit}));
            EXPECT_EQ(calls[1], call("systemctl", {"--user", "is-active", "--quiet", kUnit}));
            // Captured runs get an empty standard input, never the user's.
            EXPECT_EQ(calls[0].input, "");
            EXPECT_EQ(calls[1].input, "");
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST(SystemctlRunner, ArgumentsPassUnchangedIncludingBlanksAndEmptyOnes) {
    StubEnvironment env;
    env.stubs.add("systemctl");
    EXPECT_FALSE(run_systemctl_user({"", "two words"}));
    EXPECT_FALSE(run_systemctl_user({"disable", "--now", kUnit}));
    EXPECT_FALSE(run_systemctl_user({"daemon-reload"}));
    EXPECT_FALSE(run_systemctl_user({" lead", "", "--"}));
    // Each argument stays one entry: an empty string is neither dropped nor merged, and "two
    // words" is not split. Only --user is put in front.
    const std::vector<StubCall> expected = {
        call("systemctl", {"--user", "", "two words"}),
        call("systemctl", {"--user", "disable", "--now", kUnit}),
        call("systemctl", {"--user", "daemon-reload"}),
        call("systemctl", {"--user", " lead", "", "--"}),
    };
    EXPECT_EQ(env.stubs.calls(), expected);
}

// A child that fills both pipes (1 MiB each, far beyond a pipe's buffer) before ending
// only finishes if both streams are read at the same time; its standard error arrives
// whole.
TEST(SystemctlRunner, ReadsLargeOutputOnBothStreamsInFull) {
    constexpr size_t kMiB = 1 << 20;
    StubEnvironment env;
    // The status must not be 0, or there would be no failure whose text could be compared. The
    // leading line end in err separates the flood from the last line.
    env.stubs.add("systemctl", StubReply{.status = 3, .err = "\nlast line\n", .flood_bytes = kMiB});

    const std::optional<SystemctlFailure> plain = run_systemctl_user({"daemon-reload"});
    ASSERT_TRUE(plain);
    const std::string prefix = "systemctl --user daemon-reload: ";
    EXPECT_EQ(plain->with_command(), prefix + std::string(kMiB, 'e') + "\nlast line");

    // The layer below hands over both streams untrimmed, so the final line end is still there,
    // while with_command() above has lost it. A status of 3 still counts as ok(), because the
    // command did run.
    Result<CapturedRun> run = run_captured({"systemctl", "x"});
    ASSERT_TRUE(run.ok()) << run.error_text();
    EXPECT_EQ(run.value().out, std::string(kMiB, 'o'));
    EXPECT_EQ(run.value().err, std::string(kMiB, 'e') + "\nlast line\n");
    EXPECT_TRUE(run.value().exit.exited);
    EXPECT_EQ(run.value().exit.code, 3);
}

// The program ignores SIGPIPE for itself; the commands it starts must not inherit that,
// or a command writing into a closed pipe would carry on instead of ending.
TEST(ChildProcesses, StartWithDefaultSignalActionsBothWays) {
    StubEnvironment env;
    env.stubs.add("systemctl");
    // An ignored signal stays ignored across exec, unlike one with a handler, so this gives the
    // children something to inherit unless it is reset for them.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(run_captured({"systemctl", "captured"}).ok());
    ASSERT_TRUE(run_direct({"systemctl", "direct"}).ok());
    std::signal(SIGPIPE, previous);

    const auto calls = env.stubs.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        SCOPED_TRACE(call.args.at(0));
        // sigign is a hexadecimal mask in which bit n-1 stands for signal n. SIGPIPE is 13 on
        // Linux, so the bit is 12 and the mask 0x1000.
        const unsigned long long ignored = std::stoull(call.sigign, nullptr, 16);
        EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << call.sigign;
    }
    // Direct: the child shares this process's standard input; captured: it reads nothing.
    EXPECT_EQ(calls[0].input, "");
    // The captured run comes first and must leave the shared file offset alone; otherwise the
    // direct run would not get the whole line.
    EXPECT_EQ(calls[1].input, "typed by the user\n");
}

TEST(ChildProcesses, DirectRunReportsExitStatusSignalAndStartFailure) {
    StubEnvironment env;
    // Status 7 answers by default, and the single argument "die" selects the reply that ends by a
    // signal.
    env.stubs.add("loginctl", StubReply{.status = 7}, {{{"die"}, StubReply{.signal = SIGTERM}}});
    Result<ProcessExit> exited = run_direct({"loginctl", "x"});
    ASSERT_TRUE(exited.ok());
    EXPECT_TRUE(exited.value().exited);
    EXPECT_EQ(exited.value().code, 7);
    EXPECT_FALSE(exited.value().success());

    Result<ProcessExit> killed = run_direct({"loginctl", "die"});
    ASSERT_TRUE(killed.ok());
    EXPECT_FALSE(killed.value().exited);
    // code has two meanings, the exit status when exited is true and the signal number when it is
    // false, so the two must be read together.
    EXPECT_EQ(killed.value().code, SIGTERM);
    EXPECT_FALSE(killed.value().success());

    Result<ProcessExit> absent = run_direct({"no-such-command"});
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error_text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmaron::testing
