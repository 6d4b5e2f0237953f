#include "jitter/jitter_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmaron {

size_t frames_for_ms(double ms) {
    double frames = ms * static_cast<double>(kSampleRate) / 1000.0;
    if (!(frames > 0.0)) return 0;  // negative, zero or NaN
    if (frames >= 18446744073709551616.0) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(frames);
}

JitterBuffer::JitterBuffer(double prefill_ms) : ring_(kCapacity, 0.0f), prefill_ms_(prefill_ms) {
    set_prefill_locked(frames_for_ms(prefill_ms));
}

void JitterBuffer::set_prefill_locked(size_t frames) {
    prefill_frames_ = std::min(kCapacity, frames);
    const size_t triple = prefill_frames_ > kCapacity / 3 ? kCapacity : 3 * prefill_frames_;
    high_mark_ = std::min(kCapacity, std::max(triple, kMinHighMark));
}

void JitterBuffer::push_samples(std::span<const float> samples) {
    std::lock_guard lock(mu_);
    // Sample by sample this is: write at write_pos, advance it, and when the ring is full
    // advance read_pos too (the oldest sample is overwritten). Done as at most two block
    // copies with the positions moved once, which is the same.
    const size_t n = samples.size();
    if (n > kCapacity) {  // only the newest capacity samples survive
        write_pos_ = (write_pos_ + n - kCapacity) % kCapacity;
        samples = samples.last(kCapacity);
    }
    const size_t count = samples.size();
    const size_t first = std::min(count, kCapacity - write_pos_);
    std::copy_n(samples.begin(), first, ring_.begin() + static_cast<ptrdiff_t>(write_pos_));
    std::copy_n(samples.begin() + static_cast<ptrdiff_t>(first), count - first, ring_.begin());
    write_pos_ = (write_pos_ + count) % kCapacity;
    if (fill_ + n > kCapacity) {
        read_pos_ = (read_pos_ + (fill_ + n - kCapacity)) % kCapacity;
        fill_ = kCapacity;
    } else {
        fill_ += n;
    }
    if (fill_ > high_mark_) {
        read_pos_ = (read_pos_ + fill_ - prefill_frames_) % kCapacity;
        fill_ = prefill_frames_;
    }
}

void JitterBuffer::read_block(std::span<float> out) {
    std::lock_guard lock(mu_);
    if (!primed_) {
        if (fill_ < prefill_frames_) {
            std::fill(out.begin(), out.end(), 0.0f);
            return;
        }
        primed_ = true;
    }
    if (out.empty()) return;
    if (fill_ == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        ++underruns_;
        primed_ = false;
        return;
    }
    const size_t take = std::min(out.size(), fill_);
    // Copy in at most two runs: up to the end of the ring, then from its start.
    const size_t first = std::min(take, kCapacity - read_pos_);
    std::copy_n(ring_.begin() + static_cast<ptrdiff_t>(read_pos_), first, out.begin());
    std::copy_n(ring_.begin(), take - first, out.begin() + static_cast<ptrdiff_t>(first));
    read_pos_ = (read_pos_ + take) % kCapacity;
    fill_ -= take;
    std::fill(out.begin() + static_cast<ptrdiff_t>(take), out.end(), 0.0f);
}

void JitterBuffer::set_prefill_ms(double ms) {
    std::lock_guard lock(mu_);
    prefill_ms_ = ms;
    set_prefill_locked(frames_for_ms(ms));
}

double JitterBuffer::prefill_ms() const {
    std::lock_guard lock(mu_);
    return prefill_ms_;
}

size_t JitterBuffer::fill() const {
    std::lock_guard lock(mu_);
    return fill_;
}

uint64_t JitterBuffer::underruns() const {
    std::lock_guard lock(mu_);
    return underruns_;
}

size_t JitterBuffer::prefill_frames() const {
    std::lock_guard lock(mu_);
    return prefill_frames_;
}

size_t JitterBuffer::high_mark() const {
    std::lock_guard lock(mu_);
    return high_mark_;
}

bool JitterBuffer::primed() const {
    std::lock_guard lock(mu_);
    return primed_;
}

std::shared_ptr<JitterBuffer> new_jitter_buffer(double prefill_ms) {
    return std::make_shared<JitterBuffer>(prefill_ms);
}

}  // namespace velmaron
