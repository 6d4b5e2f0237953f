// The judgement of a recording made through the PipeWire graph, on synthetic recordings: it
// must fail whatever the source gets wrong and pass what a busy machine does to a recorder.

#include "capture.hpp"
#include "common/product.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <functional>

namespace velmaron::testing {
namespace {

// The graph's cycle follows from the block the source asks for.
static_assert(kGraphCycleFrames == std::bit_floor(kBlockFrames));

constexpr size_t kCycle = kGraphCycleFrames;
constexpr size_t kSignalCycles = 20;
constexpr size_t kLead = 3 * kCycle;  // silence before the signal, as the prefill gives

// A short ramp: sample n is n / 32768, so each value names its place.
std::vector<float> signal() {
    std::vector<float> samples(kSignalCycles * kCycle);
    for (size_t n = 0; n < samples.size(); ++n) samples[n] = received_sample(ramp_sample(n), 1.0f);
    return samples;
}

// The recording of a sound source: silence, the signal from a cycle boundary on, silence.
std::vector<float> clean_recording() {
    std::vector<float> recorded(kLead, 0.0f);
    const auto s = signal();
    recorded.insert(recorded.end(), s.begin(), s.end());
    recorded.insert(recorded.end(), 2 * kCycle, 0.0f);
    return recorded;
}

// Recording index of signal sample n in the clean recording.
ptrdiff_t at(size_t n) { return static_cast<ptrdiff_t>(kLead + n); }

using Recording = std::vector<float>;

void drop_cycles(Recording& r, size_t first, size_t count) {
    r.erase(r.begin() + at(first * kCycle), r.begin() + at((first + count) * kCycle));
}

// The cycles of one of two outputs that take turns at one stream.
void keep_every_other_cycle(Recording& r, size_t parity) {
    for (size_t c = kSignalCycles; c-- > 0;) {
        if (c % 2 != parity) drop_cycles(r, c, 1);
    }
}

struct JudgeCase {
    const char* label;
    std::function<void(Recording&)> change;
    Gaps gaps;
    std::string fault;  // "" when the recording passes, else a part of the explanation
};

void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.label; }

class Judgement : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judgement, FaultsOfTheSourceFailAndMissedCyclesPass) {
    const JudgeCase& c = GetParam();
    Recording recorded = clean_recording();
    c.change(recorded);
    const std::string verdict = judge_recording(recorded, signal(), c.gaps);
    if (c.fault.empty()) {
        EXPECT_EQ(verdict, "");
    } else {
        EXPECT_THAT(verdict, ::testing::HasSubstr(c.fault));
    }
}

constexpr Gaps kMayMiss = Gaps::WholeCyclesMayBeMissed;
constexpr Gaps kWhole = Gaps::NoneAllowed;

INSTANTIATE_TEST_SUITE_P(
    Recordings, Judgement,
    ::testing::Values(
        JudgeCase{"whole", [](Recording&) {}, kWhole, ""},
        // What a busy machine does: a recorder misses cycles, the graph runs one late.
        JudgeCase{"missed_cycle", [](Recording& r) { drop_cycles(r, 8, 1); }, kMayMiss, ""},
        JudgeCase{"missed_cycle_where_none_may_be", [](Recording& r) { drop_cycles(r, 8, 1); }, kWhole,
                  "the signal is not whole: 1 cycle of 256 frames missed (signal samples 2048-2303)"},
        JudgeCase{"missed_first_and_last_cycles",
                  [](Recording& r) {
                      drop_cycles(r, kSignalCycles - 1, 1);
                      drop_cycles(r, 0, 1);
                  },
                  kMayMiss, ""},
        JudgeCase{"silent_cycle_for_a_missed_one",
                  [](Recording& r) { std::fill(r.begin() + at(5 * kCycle), r.begin() + at(6 * kCycle), 0.0f); },
                  kMayMiss, ""},
        JudgeCase{"late_cycle", [](Recording& r) { r.insert(r.begin() + at(5 * kCycle), kCycle, 0.0f); }, kMayMiss,
                  ""},
        JudgeCase{"late_cycle_where_none_may_be",
                  [](Recording& r) { r.insert(r.begin() + at(5 * kCycle), kCycle, 0.0f); }, kWhole,
                  "the signal is not whole: silence inside it at recording index 2048"},
        JudgeCase{"too_many_cycles_missed", [](Recording& r) { drop_cycles(r, 4, 3); }, kMayMiss,
                  "only 4351 of the signal's 5119 samples arrived (90 % needed): 3 cycles of 256 frames missed "
                  "(signal samples 1024-1791)"},
        // What the source may get wrong.
        JudgeCase{"altered_sample", [](Recording& r) { r[at(1000)] = 0.5f; }, kMayMiss,
                  "recording index 1768 is 0.5 where signal sample 1000 (0.0305175781) belongs"},
        JudgeCase{"zeroed_sample", [](Recording& r) { r[at(1000)] = 0.0f; }, kMayMiss,
                  "it is signal sample 1001, 1 sample on, not a whole number of 256-frame cycles"},
        JudgeCase{"reordered_samples", [](Recording& r) { std::swap(r[at(1000)], r[at(1001)]); }, kMayMiss,
                  "it is signal sample 1001, 1 sample on"},
        JudgeCase{"part_of_a_cycle_lost", [](Recording& r) { r.erase(r.begin() + at(1000), r.begin() + at(1100)); },
                  kMayMiss, "it is signal sample 1100, 100 samples on, not a whole number of 256-frame cycles"},
        JudgeCase{"block_given_twice",
                  [](Recording& r) {
                      const Recording block(r.begin() + at(4 * kCycle), r.begin() + at(5 * kCycle));
                      r.insert(r.begin() + at(5 * kCycle), block.begin(), block.end());
                  },
                  kMayMiss, "it repeats signal sample 1024"},
        JudgeCase{"last_block_given_again_after_the_signal",
                  [](Recording& r) {
                      const Recording block(r.begin() + at((kSignalCycles - 1) * kCycle), r.begin() + at(kSignalCycles * kCycle));
                      r.insert(r.end() - 100, block.begin(), block.end());
                  },
                  kMayMiss, "after the signal's last sample: it repeats signal sample 4864"},
        JudgeCase{"split_between_two_outputs_first",
                  [](Recording& r) { keep_every_other_cycle(r, 0); }, kMayMiss,
                  "only 2559 of the signal's 5119 samples arrived (90 % needed): 10 cycles of 256 frames missed"},
        JudgeCase{"split_between_two_outputs_second",
                  [](Recording& r) { keep_every_other_cycle(r, 1); }, kMayMiss,
                  "only 2560 of the signal's 5119 samples arrived (90 % needed): 10 cycles of 256 frames missed"},
        JudgeCase{"noise_before_the_signal", [](Recording& r) { r[10] = 0.75f; }, kMayMiss,
                  "recording index 10 is 0.75 where signal sample 1"},
        JudgeCase{"only_silence", [](Recording& r) { std::fill(r.begin(), r.end(), 0.0f); }, kMayMiss,
                  "the recording holds no signal, only silence"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velmaron::testing
