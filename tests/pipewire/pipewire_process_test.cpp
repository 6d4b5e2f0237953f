// The process callback's block fill, driven with fake buffers of the sizes PipeWire hands
// out, on a thread of its own as in the real-time data thread: what lands in the buffer and
// its chunk, what is taken from the jitter buffer and counted as played, and that nothing
// is allocated once the block buffer has grown.

#include "audio/pipewire_stream_logic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

namespace {
thread_local size_t t_allocations = 0;
}

// Every allocation of this test program is counted on the thread that makes it.
void* operator new(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velmaron {
namespace {

constexpr float kUntouched = -7.0f;  // what the fake buffer holds before the fill

float sample_at(size_t n) { return static_cast<float>(n + 1) / 4096.0f; }

// A jitter buffer holding `stored` known samples; primed ones reach the prefill of 960.
std::shared_ptr<JitterBuffer> jitter_with(size_t stored) {
    auto jitter = new_jitter_buffer(20);  // prefill 960 samples
    std::vector<float> samples(stored);
    for (size_t n = 0; n < stored; ++n) samples[n] = sample_at(n);
    jitter->push_samples(samples);
    return jitter;
}

struct Case {
    const char* name;
    size_t channels;
    uint32_t maxsize;
    uint64_t requested;
    size_t stored;   // samples in the jitter buffer: 2000 primes it, 500 does not
    bool null_data;
    size_t frames;   // expected frames written
};

const Case kCases[] = {
    {"mono_whole_buffer", 1, 3840, 0, 2000, false, 960},
    {"mono_requested_480", 1, 3840, 480, 2000, false, 480},
    {"mono_requested_above_buffer", 1, 3840, 2000, 2000, false, 960},
    {"stereo_whole_buffer", 2, 3840, 0, 2000, false, 480},
    {"stereo_requested_480", 2, 3840, 480, 2000, false, 480},
    {"stereo_requested_above_buffer", 2, 3840, 2000, 2000, false, 480},
    {"mono_partial_frame_dropped", 1, 3843, 0, 2000, false, 960},
    {"stereo_unprimed", 2, 3840, 0, 500, false, 480},
    {"mono_unprimed", 1, 3840, 480, 500, false, 480},
    {"mono_null_data", 1, 3840, 0, 2000, true, 0},
    {"stereo_null_data", 2, 3840, 480, 2000, true, 0},
};

struct Outcome {
    ChunkFill chunk;
    std::vector<float> buffer;
    uint64_t played_before = 0, played_after = 0;
    size_t fill_before = 0, fill_after = 0;
    size_t allocations = 0;
};

// One process state per channel count, warmed up with the largest block first, the way the
// data thread sees the first cycles; then every case of that channel count runs on it.
std::vector<Outcome> run_cases_on_one_thread(size_t channels, std::vector<const Case*> cases,
                                             size_t* warmup_allocations, size_t* scratch_size) {
    std::vector<Outcome> outcomes(cases.size());
    std::thread worker([&] {
        auto playback = std::make_shared<PlaybackState>();
        ProcessState state = new_process_state(jitter_with(2000), playback, channels);
        std::vector<float> warm(3840 / sizeof(float), kUntouched);
        t_allocations = 0;
        fill_plane(state, PlaneView{warm.data(), 3840, 0});
        *warmup_allocations = t_allocations;

        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = *cases[i];
            Outcome& o = outcomes[i];
            o.buffer.assign(c.maxsize / sizeof(float) + 1, kUntouched);
            state.jitter = jitter_with(c.stored);
            o.played_before = playback->frames_played.load();
            o.fill_before = state.jitter->fill();

            t_allocations = 0;
            o.chunk = fill_plane(state, PlaneView{c.null_data ? nullptr : o.buffer.data(), c.maxsize, c.requested});
            o.allocations = t_allocations;

            o.played_after = playback->frames_played.load();
            o.fill_after = state.jitter->fill();
        }
        *scratch_size = state.scratch.size();
    });
    worker.join();
    return outcomes;
}

TEST(ProcessFill, EdgeCaseBuffersOnTheDataThread) {
    for (size_t channels : {1u, 2u}) {
        std::vector<const Case*> cases;
        for (const Case& c : kCases) {
            if (c.channels == channels) cases.push_back(&c);
        }
        size_t warmup_allocations = 0, scratch_size = 0;
        const auto outcomes = run_cases_on_one_thread(channels, cases, &warmup_allocations, &scratch_size);

        // The counter sees the one growth of the block buffer, so a zero below means something.
        EXPECT_GT(warmup_allocations, 0u) << channels << " ch";
        EXPECT_EQ(scratch_size, 3840 / (4 * channels)) << "grown to the largest block, not shrunk";

        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = *cases[i];
            const Outcome& o = outcomes[i];
            SCOPED_TRACE(c.name);
            const bool primed = c.stored >= 960;
            const uint32_t stride = static_cast<uint32_t>(4 * c.channels);

            EXPECT_EQ(o.allocations, 0u) << "no allocation once the block buffer has grown";
            EXPECT_EQ(o.chunk.offset, 0u);
            EXPECT_EQ(o.chunk.stride, static_cast<int32_t>(stride));
            EXPECT_EQ(o.chunk.size, c.frames * stride);
            EXPECT_EQ(o.played_after - o.played_before, c.frames) << "silent frames count too";
            const size_t taken = (c.null_data || !primed) ? 0 : c.frames;
            EXPECT_EQ(o.fill_before - o.fill_after, taken);

            if (c.null_data) continue;
            for (size_t f = 0; f < c.frames; ++f) {
                const float expected = primed ? sample_at(f) : 0.0f;
                for (size_t ch = 0; ch < c.channels; ++ch) {
                    ASSERT_EQ(o.buffer[f * c.channels + ch], expected) << "frame " << f << " channel " << ch;
                }
            }
            for (size_t k = c.frames * c.channels; k < o.buffer.size(); ++k) {
                ASSERT_EQ(o.buffer[k], kUntouched) << "float " << k << " lies beyond the chunk";
            }
        }
    }
}

TEST(ProcessFill, StereoCopiesEachMonoSampleToBothChannels) {
    auto jitter = new_jitter_buffer(20);
    auto playback = std::make_shared<PlaybackState>();
    ProcessState state = new_process_state(jitter, playback, 2);
    std::vector<float> samples(960, 0.5f);  // enough to prime; the block takes the first two
    samples[0] = 0.1f;
    samples[1] = 0.2f;
    jitter->push_samples(samples);
    std::vector<float> buffer(4, kUntouched);
    const ChunkFill chunk = fill_plane(state, PlaneView{buffer.data(), 16, 2});
    EXPECT_EQ(buffer, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
    EXPECT_EQ(chunk.size, 16u);
    EXPECT_EQ(chunk.stride, 8);
}

TEST(BlockFrames, WholeFramesCappedByTheRequest) {
    struct Case {
        uint32_t maxsize;
        size_t stride;
        uint64_t requested;
        size_t frames;
    };
    for (const Case& c : {Case{3840, 4, 0, 960}, Case{3840, 4, 480, 480}, Case{3840, 4, 2000, 960},
                          Case{3840, 8, 0, 480}, Case{3840, 8, 2000, 480}, Case{7, 8, 0, 0},
                          Case{0, 4, 480, 0}, Case{3844, 8, 1, 1}}) {
        EXPECT_EQ(block_frames(c.maxsize, c.stride, c.requested), c.frames)
            << c.maxsize << " bytes, stride " << c.stride << ", requested " << c.requested;
    }
}

}  // namespace
}  // namespace velmaron
