#pragma once
// Feeds a named pipe with raw s16le mono PCM at 48000 Hz, 480 samples every 10 ms, for a
// sound server that reads such a pipe.

#include "common/product.hpp"
#include "common/unique_fd.hpp"
#include "jitter/jitter_buffer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace velmaron {

inline constexpr size_t kFifoBlockSamples = kBlockFrames;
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

// The pipe carries the microphone, so the writer only writes into a FIFO of this user's:
// why anything else at the path is refused ("is a symbolic link", "is a regular file, not
// a FIFO", "belongs to another user (uid 65534)"), or none when the node is acceptable.
// `mode` and `owner` as fstat gives them for the path itself (links not followed).
std::optional<std::string> fifo_refusal(mode_t mode, uid_t owner, uid_t me);

// One attempt to open the path for writing without blocking, so that every attempt looks
// the path up afresh: a pipe removed and made again while nobody reads is found anew.
struct FifoOpen {
    enum class Kind {
        Attached,  // fd is open for writing (blocking writes) on a FIFO of this user
        NoReader,  // a FIFO of this user that nobody has open for reading yet
        Failed,    // line says why; the next attempt comes after kFifoRetryDelay
    };
    Kind kind = Kind::Failed;
    UniqueFd fd;
    std::string line;
};
FifoOpen open_fifo_for_writing(const std::string& path);

inline constexpr auto kFifoRetryDelay = std::chrono::seconds(2);
// How often a pipe without a reader is looked at again.
inline constexpr auto kFifoReaderPoll = std::chrono::milliseconds(100);

[[noreturn]] void fifo_writer_thread(std::string path, std::shared_ptr<JitterBuffer> jitter);

}  // namespace velmaron
