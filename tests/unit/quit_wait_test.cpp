// The rule --quit waits by: look at once, then after each pause, until the port is free or
// the limit has passed; on a fake clock whose time moves only by the pauses.

#include "control/control_client.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace velmaron {
namespace {

using std::chrono::milliseconds;

struct WaitCase {
    const char* label;
    std::optional<milliseconds> free_from;  // none: the port stays taken
    milliseconds limit;
    milliseconds step;
    bool freed;              // what the wait returns
    milliseconds return_at;  // the fake time when it returns
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.label; }

class PortWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PortWait, LooksUntilThePortIsFreeOrTheLimitHasPassed) {
    const WaitCase& c = GetParam();
    const MonoInstant start{std::chrono::hours(1)};
    milliseconds elapsed{0};
    // On this clock time moves only by the wait's own pauses, so a wait that missed its
    // deadline would look for ever: past more looks than the limit has room for, the port
    // reads as free, which ends any such loop at once and fails the case.
    const long most_looks = c.limit / c.step + 2;
    long looks = 0;
    const PortWatch watch{.port_free = [&] { return ++looks > most_looks || (c.free_from && elapsed >= *c.free_from); },
                          .now = [&] { return start + elapsed; },
                          .sleep = [&](milliseconds pause) { elapsed += pause; }};
    EXPECT_EQ(wait_until_port_free(watch, c.limit, c.step), c.freed);
    EXPECT_LE(looks, most_looks) << "the wait went on past its limit";
    EXPECT_EQ(elapsed, c.return_at);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortWait,
    ::testing::Values(
        WaitCase{"free_at_once", milliseconds(0), kQuitWaitLimit, kQuitPollStep, true, milliseconds(0)},
        // Seen at the first look after it was freed.
        WaitCase{"freed_between_looks", milliseconds(90), kQuitWaitLimit, kQuitPollStep, true, milliseconds(100)},
        WaitCase{"freed_at_the_last_look", milliseconds(100), milliseconds(100), milliseconds(20), true,
                 milliseconds(100)},
        WaitCase{"never_freed", std::nullopt, kQuitWaitLimit, kQuitPollStep, false, kQuitWaitLimit},
        // The last pause is cut short, so the wait never runs past its limit.
        WaitCase{"limit_not_a_whole_number_of_steps", std::nullopt, milliseconds(50), milliseconds(20), false,
                 milliseconds(50)}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velmaron
