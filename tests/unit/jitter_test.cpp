/*
 * Pins the behaviour of JitterBuffer, a ring of samples between a pushing and a reading side.
 * Reads give silence until the fill reaches the prefill; the buffer is then primed and stays so
 * until a block begins with nothing to read. A push that takes the fill above the high mark drops
 * the oldest samples back to the prefill. The first tests trace these rules with small worked
 * cases, and the last one compares the buffer with a plain model over thousands of random
 * operations.
 */
#include "jitter/jitter_buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace velmaron {
namespace {

// Consecutive values, so a lost, repeated or misplaced sample shows in a comparison.
std::vector<float> ramp(size_t n, float start = 1.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

std::vector<float> read(JitterBuffer& b, size_t n) {
    // Filled with a value that no test pushes: a slot that read_block left untouched would show up
    // and not pass for silence.
    std::vector<float> out(n, -7.0f);
    b.read_block(out);
    return out;
}

TEST(JitterBuffer, FramesForMs) {
    // 48 frames per millisecond, cut down: 999.99 ms is 47999.52 and gives 47999. Negative values
    // and NaN give 0, and a number too large for the type stops at SIZE_MAX.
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
    // The high mark is three times the prefill, held between kMinHighMark and the capacity of
    // 48000: 333 ms gives 47952, while 334 ms would give 48096 and is cut.
    const Case cases[] = {
        {100, 4800, 14400}, {20, 960, 2880}, {333, 15984, 47952}, {334, 16032, 48000},
        {999.9, 47995, 48000},
        // A tiny or zero prefill keeps room for one datagram and one read block.
        {0, 0, JitterBuffer::kMinHighMark}, {5, 240, JitterBuffer::kMinHighMark},
        // Cut to whole samples for the ring; kept as given for the settings file.
        {12.34, 592, JitterBuffer::kMinHighMark},
    };
    for (const auto& c : cases) {
        JitterBuffer b(c.ms);
        EXPECT_EQ(b.prefill_frames(), c.prefill) << c.ms;
        EXPECT_EQ(b.high_mark(), c.high) << c.ms;
        EXPECT_EQ(b.prefill_ms(), c.ms);
        EXPECT_EQ(b.fill(), 0u);
        EXPECT_FALSE(b.primed());
        // The same through a re-tune of another buffer.
        JitterBuffer retuned(100);
        retuned.set_prefill_ms(c.ms);
        EXPECT_EQ(retuned.prefill_frames(), c.prefill) << c.ms;
        EXPECT_EQ(retuned.prefill_ms(), c.ms);
    }
}

TEST(JitterBuffer, HoldsBackUntilPrefilledThenReadsInOrder) {
    JitterBuffer b(100);
    // One sample short of the prefill. The read gives silence and must not use up what is waiting.
    b.push_samples(ramp(4799));
    EXPECT_EQ(read(b, 480), std::vector<float>(480, 0.0f));
    EXPECT_EQ(b.fill(), 4799u);
    EXPECT_EQ(b.underruns(), 0u);
    EXPECT_FALSE(b.primed());

    // The 4800th sample completes the prefill, and the next read starts with the oldest one.
    b.push_samples(std::vector<float>{4800.0f});
    EXPECT_EQ(read(b, 480), ramp(480));
    EXPECT_EQ(b.fill(), 4320u);
    EXPECT_TRUE(b.primed());
}

TEST(JitterBuffer, UnderrunOnlyWhenABlockBeginsEmpty) {
    JitterBuffer b(20);
    b.push_samples(ramp(960));
    read(b, 860);  // primes, leaves 100
    // 100 samples and then 380 zeros. Running dry in the middle of a block is not an underrun and
    // leaves the buffer primed.
    auto partial = read(b, 480);
    EXPECT_EQ(std::vector<float>(partial.begin(), partial.begin() + 100), ramp(100, 861.0f));
    EXPECT_EQ(std::vector<float>(partial.begin() + 100, partial.end()), std::vector<float>(380, 0.0f));
    EXPECT_EQ(b.underruns(), 0u);
    EXPECT_TRUE(b.primed());

    // This block begins empty, so it counts once and puts the buffer back to waiting for the
    // prefill.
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
    // A read of no samples can still prime the buffer, but does not count as an underrun even when
    // it is empty.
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
    // Still under the high mark of 14400. The next 480 make 14480, which trims to the newest 4800,
    // starting at value 9681.
    b.push_samples(ramp(14000));
    EXPECT_EQ(b.fill(), 14000u);
    b.push_samples(ramp(480, 14001.0f));
    EXPECT_EQ(b.fill(), 4800u);
    EXPECT_EQ(read(b, 4800), ramp(4800, 14480 - 4800 + 1));

    // An empty push still trims after a lowered high mark.
    JitterBuffer c(300);
    c.push_samples(ramp(5000));
    // Lowering the mark drops nothing by itself: the 5000 samples stay until the next push looks
    // at the fill.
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
    // The 5000 samples would have met the old prefill of 4800, but only a read primes the buffer
    // and none took place.
    EXPECT_FALSE(b.primed());
}

TEST(JitterBuffer, OverwritesTheOldestWhenFull) {
    JitterBuffer b(500);  // high mark is the capacity: only overwriting limits the fill
    // Ten samples more than the ring holds: the first ten are overwritten and the oldest left has
    // the value 11. The fill cannot exceed the high mark here, so no trim follows.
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

namespace velmaron {
namespace {

// The buffer's rules written out sample by sample, as plainly as possible, to hold the
// block-copy implementation against over random traffic.
struct ReferenceBuffer {
    std::vector<float> ring = std::vector<float>(JitterBuffer::kCapacity, 0.0f);
    size_t prefill, high, read_pos = 0, write_pos = 0, fill = 0;
    uint64_t underruns = 0;
    bool primed = false;

    explicit ReferenceBuffer(double ms) { set(ms); }
    void set(double ms) {
        // Clamped before it is tripled, so the product cannot overflow.
        prefill = std::min(JitterBuffer::kCapacity, frames_for_ms(ms));
        high = std::min(JitterBuffer::kCapacity, std::max(3 * prefill, JitterBuffer::kMinHighMark));
    }
    void push(const std::vector<float>& s) {
        for (float x : s) {
            ring[write_pos] = x;
            write_pos = (write_pos + 1) % ring.size();
            // When full, the slot just written was the oldest one, so the read position moves on
            // and the fill stays.
            if (fill == ring.size()) read_pos = (read_pos + 1) % ring.size();
            else ++fill;
        }
        // Checked once after the whole push, not per sample; trimming earlier would leave a
        // different number of samples at the end.
        if (fill > high) {
            read_pos = (read_pos + fill - prefill) % ring.size();
            fill = prefill;
        }
    }
    std::vector<float> read(size_t n) {
        std::vector<float> out(n, 0.0f);
        if (!primed) {
            if (fill < prefill) return out;
            primed = true;
        }
        // Comes after the priming step and before the underrun check, so an empty read may prime
        // but never counts.
        if (n == 0) return out;
        if (fill == 0) {
            ++underruns;
            primed = false;
            return out;
        }
        // Slots not reached keep the zeros they were created with.
        for (auto& slot : out) {
            if (fill == 0) break;
            slot = ring[read_pos];
            read_pos = (read_pos + 1) % ring.size();
            --fill;
        }
        return out;
    }
};

TEST(JitterBuffer, AgreesWithTheSampleBySampleRulesUnderRandomTraffic) {
    // A fixed seed, so a failure comes back at the same operation.
    std::mt19937 rng(12345);
    const double prefills[] = {0, 1, 20, 100, 300, 340, 999};
    for (double ms : prefills) {
        JitterBuffer real(ms);
        ReferenceBuffer ref(ms);
        float next = 1.0f;
        for (int op = 0; op < 4000; ++op) {
            // Of ten draws five push, four read and one changes the prefill.
            const int kind = static_cast<int>(rng() % 10);
            if (kind < 5) {
                // About a third of the pushes may be as large as 59999 samples, more than the ring
                // holds, to reach overwriting and trimming; the others stay under 1100.
                const size_t n = rng() % 3 == 0 ? rng() % 60000 : rng() % 1100;
                std::vector<float> s(n);
                for (auto& x : s) x = next++;
                real.push_samples(s);
                ref.push(s);
            } else if (kind < 9) {
                const size_t n = rng() % 2100;
                std::vector<float> out(n);
                real.read_block(out);
                // Fatal: once the two differ, the later comparisons would say nothing new.
                ASSERT_EQ(out, ref.read(n)) << "prefill " << ms << " op " << op;
            } else {
                const double retune = static_cast<double>(rng() % 400);
                // Both are changed in mid-stream with their samples in place, so a lower mark
                // takes effect only at a later push.
                real.set_prefill_ms(retune);
                ref.set(retune);
            }
            // Compared after every operation, so a wrong state is caught where it arises and not
            // when a later read reveals it.
            ASSERT_EQ(real.fill(), ref.fill) << "prefill " << ms << " op " << op;
            ASSERT_EQ(real.underruns(), ref.underruns);
            ASSERT_EQ(real.primed(), ref.primed);
        }
    }
}

}  // namespace
}  // namespace velmaron
