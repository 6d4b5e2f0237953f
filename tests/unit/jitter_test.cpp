#include "jitter/jitter_buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace velmaron {
namespace {

std::vector<float> ramp(size_t n, float start = 1.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

std::vector<float> read(JitterBuffer& b, size_t n) {
    std::vector<float> out(n, -7.0f);
    b.read_block(out);
    return out;
}

TEST(JitterBuffer, FramesForMs) {
    const std::pair<double, size_t> cases[] = {
        {100, 4800}, {20, 960}, {300, 14400}, {999.99, 47999}, {0.01, 0},
        {0, 0},      {-5, 0},   {std::nan(""), 0}, {1e300, SIZE_MAX},
    };
    for (auto [ms, frames] : cases) EXPECT_EQ(frames_for_ms(ms), frames) << ms;
}

TEST(JitterBuffer, PrefillAndHighMark) {
    struct Case {
        double ms;
        size_t prefill, high;
    };
    const Case cases[] = {
        {100, 4800, 14400}, {20, 960, 2880}, {333, 15984, 47952}, {334, 16032, 48000},
        {999.9, 47995, 48000},
        // A tiny or zero prefill keeps room for one datagram and one read block.
        {0, 0, JitterBuffer::kMinHighMark}, {5, 240, JitterBuffer::kMinHighMark},
    };
    for (const auto& c : cases) {
        JitterBuffer b(c.ms);
        EXPECT_EQ(b.prefill_frames(), c.prefill) << c.ms;
        EXPECT_EQ(b.high_mark(), c.high) << c.ms;
        EXPECT_EQ(b.fill(), 0u);
        EXPECT_FALSE(b.primed());
    }
}

TEST(JitterBuffer, HoldsBackUntilPrefilledThenReadsInOrder) {
    JitterBuffer b(100);
    b.push_samples(ramp(4799));
    EXPECT_EQ(read(b, 480), std::vector<float>(480, 0.0f));
    EXPECT_EQ(b.fill(), 4799u);
    EXPECT_EQ(b.underruns(), 0u);
    EXPECT_FALSE(b.primed());

    b.push_samples(std::vector<float>{4800.0f});
    EXPECT_EQ(read(b, 480), ramp(480));
    EXPECT_EQ(b.fill(), 4320u);
    EXPECT_TRUE(b.primed());
}

TEST(JitterBuffer, UnderrunOnlyWhenABlockBeginsEmpty) {
    JitterBuffer b(20);
    b.push_samples(ramp(960));
    read(b, 860);  // primes, leaves 100
    auto partial = read(b, 480);
    EXPECT_EQ(std::vector<float>(partial.begin(), partial.begin() + 100), ramp(100, 861.0f));
    EXPECT_EQ(std::vector<float>(partial.begin() + 100, partial.end()), std::vector<float>(380, 0.0f));
    EXPECT_EQ(b.underruns(), 0u);
    EXPECT_TRUE(b.primed());

    EXPECT_EQ(read(b, 480), std::vector<float>(480, 0.0f));
    EXPECT_EQ(b.underruns(), 1u);
    EXPECT_FALSE(b.primed());

    // Re-armed: silence without counting until the prefill is back.
    b.push_samples(ramp(959));
    EXPECT_EQ(read(b, 480), std::vector<float>(480, 0.0f));
    EXPECT_EQ(b.underruns(), 1u);
    b.push_samples(std::vector<float>{960.0f});
    EXPECT_EQ(read(b, 2), ramp(2));
}

TEST(JitterBuffer, ReadOfNothing) {
    JitterBuffer primed_empty(0);
    read(primed_empty, 0);
    EXPECT_TRUE(primed_empty.primed());  // fill 0 has reached a prefill of 0
    read(primed_empty, 0);
    EXPECT_EQ(primed_empty.underruns(), 0u);

    JitterBuffer b(20);
    b.push_samples(ramp(960));
    read(b, 0);
    EXPECT_TRUE(b.primed());
    EXPECT_EQ(b.fill(), 960u);
}

TEST(JitterBuffer, TrimDropsBackToThePrefillKeepingTheNewest) {
    JitterBuffer b(100);
    b.push_samples(ramp(14000));
    EXPECT_EQ(b.fill(), 14000u);
    b.push_samples(ramp(480, 14001.0f));
    EXPECT_EQ(b.fill(), 4800u);
    EXPECT_EQ(read(b, 4800), ramp(4800, 14480 - 4800 + 1));

    // An empty push still trims after a lowered high mark.
    JitterBuffer c(300);
    c.push_samples(ramp(5000));
    c.set_prefill_ms(20);
    EXPECT_EQ(c.prefill_frames(), 960u);
    EXPECT_EQ(c.high_mark(), 2880u);
    EXPECT_EQ(c.fill(), 5000u);
    c.push_samples({});
    EXPECT_EQ(c.fill(), 960u);
}

TEST(JitterBuffer, SetPrefillChangesNothingElse) {
    JitterBuffer b(100);
    b.push_samples(ramp(5000));
    b.set_prefill_ms(300);
    EXPECT_EQ(b.prefill_frames(), 14400u);
    EXPECT_EQ(b.high_mark(), 43200u);
    EXPECT_EQ(b.fill(), 5000u);
    EXPECT_FALSE(b.primed());
}

TEST(JitterBuffer, OverwritesTheOldestWhenFull) {
    JitterBuffer b(500);  // high mark is the capacity: only overwriting limits the fill
    b.push_samples(ramp(JitterBuffer::kCapacity + 10));
    EXPECT_EQ(b.fill(), JitterBuffer::kCapacity);
    std::vector<float> all(JitterBuffer::kCapacity);
    b.read_block(all);
    EXPECT_EQ(all, ramp(JitterBuffer::kCapacity, 11.0f));
    EXPECT_EQ(b.fill(), 0u);
}

TEST(JitterBuffer, ZeroPrefillPassesEverySampleInOrder) {
    JitterBuffer b(0);
    float next = 1.0f;
    for (int block = 0; block < 300; ++block) {  // three times round the ring
        b.push_samples(ramp(480, next));
        EXPECT_EQ(read(b, 480), ramp(480, next)) << "block " << block;
        next += 480.0f;
    }
    EXPECT_EQ(b.underruns(), 0u);
}

}  // namespace
}  // namespace velmaron
