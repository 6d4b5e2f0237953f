#pragma once
// Feeds a named pipe with raw s16le mono PCM at 48000 Hz, 480 samples every 10 ms, for a
// sound server that reads such a pipe.

#include "jitter/jitter_buffer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velmaron {

inline constexpr size_t kFifoBlockSamples = 480;
inline constexpr auto kFifoBlockPeriod = std::chrono::milliseconds(10);

// Clamp to [-1, 1], scale by 32767, truncate toward zero; NaN gives 0.
int16_t fifo_sample(float x);
// Converts a block of samples to little-endian bytes (2 per sample).
void encode_fifo_block(std::span<const float> samples, std::span<uint8_t> bytes);

// The pacing rule: sleep until t + 10 ms when that is still ahead, else go on at once and
// restart the schedule from now, so a late block never causes a catch-up burst.
struct FifoSchedule {
    std::chrono::steady_clock::duration sleep;
    std::chrono::steady_clock::time_point next_t;
};
FifoSchedule fifo_schedule(std::chrono::steady_clock::time_point t,
                           std::chrono::steady_clock::time_point now);

[[noreturn]] void fifo_writer_thread(std::string path, std::shared_ptr<JitterBuffer> jitter);

}  // namespace velmaron
