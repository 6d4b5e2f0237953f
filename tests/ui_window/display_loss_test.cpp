// The way out of a display lost inside the fragile display calls, in a process of the test's
// own (display_loss_probe) on a real Xvfb that the test stops: only the thread inside the
// calls takes it, and the fresh run it starts has the crash signals unblocked.

#include "support/child.hpp"
#include "support/desktop_session.hpp"
#include "support/sanitizer_reports.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace velmaron::testing {
namespace {

const std::string kLostPrefix = "Velmaron window could not open: ";

// The mask of the SigBlk line the restarted probe prints; none without the line.
std::optional<uint64_t> blocked_signals(const std::string& out) {
    const size_t at = out.find("SigBlk:");
    if (at == std::string::npos) return std::nullopt;
    try {
        return std::stoull(out.substr(at + 7), nullptr, 16);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool blocked(uint64_t mask, int sig) { return (mask >> (sig - 1)) & 1u; }

// The action a fault has without the display calls: the default one (the process killed by
// the signal), or in a build with AddressSanitizer its handler, which reports the fault and
// ends the process with status 1.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFaultStatus = 1;
const std::string kFaultReport = "AddressSanitizer: SEGV";
#else
constexpr int kFaultStatus = 128 + SIGSEGV;
const std::string kFaultReport;
#endif

TEST(DisplayLossWayOut, OnlyTheThreadInsideTheDisplayCallsTakesItAndTheRestartStartsWithCrashSignalsUnblocked) {
    struct Case {
        std::string how;
        bool restarts;  // else the process dies of the fault, as without the display calls
    };
    const Case cases[] = {
        {"fault-on-other-thread", false},
        {"fault-on-display-thread", true},
        {"read-from-display", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        DesktopSession session({.session_bus = false, .display = true});
        // The fault's report is what this test reads, on the probe's own standard error. Any
        // other finding ends the probe before its fault or its restart, which the test checks.
        ChildOptions options = session.child_options();
        const EnvOverrides own_reports = sanitizer_reports_on_own_stderr();
        options.env.insert(own_reports.begin(), own_reports.end());
        Child probe({DISPLAY_LOSS_PROBE, c.how}, options);
        ASSERT_TRUE(probe.wait_out("ready\n")) << probe.err();
        session.stop_display();

        const std::optional<int> status = probe.wait_exit(30s);
        probe.join_readers();
        const std::string lost_line = kLostPrefix + "X connection to " + session.display() + " broken";
        if (c.restarts) {
            EXPECT_EQ(status, 0) << probe.err();
            EXPECT_NE(probe.err().find(lost_line), std::string::npos) << probe.err();
            const std::optional<uint64_t> mask = blocked_signals(probe.out());
            ASSERT_TRUE(mask.has_value()) << probe.out() << probe.err();
            EXPECT_FALSE(blocked(*mask, SIGSEGV)) << probe.out();
            EXPECT_FALSE(blocked(*mask, SIGBUS)) << probe.out();
        } else {
            EXPECT_EQ(status, kFaultStatus) << probe.err();
            EXPECT_NE(probe.err().find(kFaultReport), std::string::npos) << probe.err();
            EXPECT_EQ(probe.err().find(kLostPrefix), std::string::npos) << probe.err();
            EXPECT_EQ(probe.out().find("SigBlk"), std::string::npos) << probe.out();
        }
    }
}

}  // namespace
}  // namespace velmaron::testing
