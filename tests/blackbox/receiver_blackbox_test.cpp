// The console receiver end to end: datagrams from the test sender in, stats line out.

#include "blackbox/receiver_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <regex>
#include <thread>

namespace velmaron::testing {
namespace {

const char* kBanner = "Velmaron receiver — phone → Linux  (Ctrl-C to quit)\n";

TEST(ConsoleReceiver, StatsLineFollowsTheDatagrams) {
    Child receiver(receiver_argv({"--no-audio", "--mdns", "off", "--stats-secs", "1", "--gain", "4"}));
    // Each line reaches a pipe at once: the process is still running when we read it.
    ASSERT_TRUE(receiver.wait_out("→ --no-audio: not publishing a source\n")) << receiver.err();
    EXPECT_EQ(receiver.out(), std::string(kBanner) + "→ listening on UDP 45333\n→ output gain 4.0×\n"
                                                      "→ --no-audio: not publishing a source\n");
    ASSERT_TRUE(receiver.wait_out("[  waiting] phone=—  rx=0 (+0)  lost=0  fill=0ms  under=0  "
                                  "[....................] 0.00\n"));

    // Broken datagrams change nothing; then 100 good ones with three gaps in their numbers.
    ASSERT_EQ(send_datagrams({"--malformed", "short", "--count", "5", "--interval-ms", "0"}).status, 0);
    ASSERT_EQ(send_datagrams({"--malformed", "magic", "--count", "5", "--interval-ms", "0"}).status, 0);
    ASSERT_EQ(send_datagrams({"--count", "100", "--skip-every", "25", "--constant", "4096"}).status, 0);

    // The idle line after the burst: every counter, the sender on the dual-stack socket,
    // the fill trimmed back to the prefill (nobody reads with --no-audio), the level 4 × 0.125.
    const std::regex idle(
        R"(\[     idle\] phone=\[::ffff:127\.0\.0\.1\]:\d+  rx=100 \(\+0\)  lost=3  fill=\d+ms  under=0  \[[#.]{20}\] 0\.50)");
    ASSERT_TRUE(receiver.wait_until([&] { return std::regex_search(receiver.out(), idle); })) << receiver.out();
    EXPECT_NE(receiver.out().find("[streaming] phone=[::ffff:127.0.0.1]:"), std::string::npos);

    // Not a terminal: nothing more while nothing changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(count_of(receiver.out(), "[     idle]"), 1u) << receiver.out();
    EXPECT_TRUE(receiver.running());
    EXPECT_EQ(receiver.err(), "");
}

TEST(ConsoleReceiver, SecondReceiverCannotBind) {
    // "--name" takes "--gui" as its value, so this is a console receiver.
    Child first(receiver_argv({"--name", "--gui", "--no-audio", "--mdns", "off"}));
    ASSERT_TRUE(first.wait_out("→ --no-audio: not publishing a source\n")) << first.err();

    RunResult second = run(receiver_argv({"--no-audio", "--mdns", "off"}));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, kBanner);
    EXPECT_EQ(second.err,
              "cannot bind UDP 45333: Address already in use (os error 98)\n"
              "Another Velmaron receiver is probably already running (systemctl --user status velmaron-receiver).\n");
    EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace velmaron::testing

namespace velmaron::testing {
namespace {

// On a terminal the line is printed on every tick, also when nothing changes.
TEST(ConsoleReceiver, OnATerminalEveryTickPrints) {
    int master = -1;
    std::vector<std::string> argv = receiver_argv({"--no-audio", "--mdns", "off", "--stats-secs", "1"});
    std::vector<char*> args = c_strings(argv);
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    std::string screen;
    const bool two_lines = eventually(
        [&] {
            char buf[1024];
            pollfd p{master, POLLIN, 0};
            while (::poll(&p, 1, 0) > 0) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                screen.append(buf, static_cast<size_t>(n));
            }
            return count_of(screen, "[  waiting] phone=—  rx=0 (+0)") >= 2;
        },
        std::chrono::seconds(20));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    EXPECT_TRUE(two_lines) << screen;
}

}  // namespace
}  // namespace velmaron::testing
