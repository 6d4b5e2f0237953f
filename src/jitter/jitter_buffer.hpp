#pragma once
// The one-second ring between the network and the audio outputs. The receiver thread
// pushes each datagram's samples; the PipeWire process callback and the FIFO writer pull
// fixed blocks. Output is held back until a prefill target is reached, and a high mark
// caps the latency by dropping back to the target.

#include "common/product.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace velmaron {

// Prefill in milliseconds to samples: truncated; negative or NaN gives 0.
size_t frames_for_ms(double ms);

class JitterBuffer {
public:
    static constexpr size_t kCapacity = kSampleRate;  // one second of mono audio
    // The high mark never goes below this, so that a datagram of up to 1018 samples plus a
    // read block fit above a very small (or zero) prefill without being trimmed away.
    static constexpr size_t kMinHighMark = 2048;

    explicit JitterBuffer(double prefill_ms);
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // Write side: appends, overwriting the oldest samples when full, then trims to the
    // prefill target when the fill is above the high mark (also for an empty list).
    void push_samples(std::span<const float> samples);
    // Read side: fills every slot of out; silence while priming. Never allocates.
    void read_block(std::span<float> out);
    // Re-tune the prefill target; everything else stays as it is.
    void set_prefill_ms(double ms);
    // The prefill as last given in milliseconds (at creation or by set_prefill_ms), before it
    // was cut to whole samples: the value to keep for the next start.
    double prefill_ms() const;

    size_t fill() const;
    uint64_t underruns() const;
    size_t prefill_frames() const;
    size_t high_mark() const;
    bool primed() const;

private:
    void set_prefill_locked(size_t frames);

    mutable std::mutex mu_;
    std::vector<float> ring_;
    double prefill_ms_ = 0.0;
    size_t prefill_frames_ = 0;
    size_t high_mark_ = 0;
    size_t read_pos_ = 0;
    size_t write_pos_ = 0;
    size_t fill_ = 0;
    uint64_t underruns_ = 0;
    bool primed_ = false;
};

std::shared_ptr<JitterBuffer> new_jitter_buffer(double prefill_ms);

}  // namespace velmaron
