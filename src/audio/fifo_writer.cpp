#include "audio/fifo_writer.hpp"

#include "common/console.hpp"
#include "common/io.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace velmaron {

int16_t fifo_sample(float x) {
    if (std::isnan(x)) return 0;
    const float clamped = std::min(std::max(x, -1.0f), 1.0f);
    return static_cast<int16_t>(clamped * 32767.0f);  // truncates toward zero
}

void encode_fifo_block(std::span<const float> samples, std::span<uint8_t> bytes) {
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<uint16_t>(fifo_sample(samples[i]));
        bytes[2 * i] = static_cast<uint8_t>(v);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

FifoSchedule fifo_schedule(std::chrono::steady_clock::time_point t,
                           std::chrono::steady_clock::time_point now) {
    const auto deadline = t + kFifoBlockPeriod;
    if (deadline > now) return {deadline - now, deadline};
    return {std::chrono::steady_clock::duration::zero(), now};
}

void fifo_writer_thread(std::string path, std::shared_ptr<JitterBuffer> jitter) {
    for (;;) {
        // Opening a pipe for writing blocks until a reader opens it.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd.valid()) {
            err_line("[fifo] open {}: {}", path, os_error_text(errno));
            std::this_thread::sleep_for(std::chrono::seconds(2));
            continue;
        }
        err_line("[fifo] reader attached on {}", path);
        std::array<float, kFifoBlockSamples> block{};
        std::array<uint8_t, 2 * kFifoBlockSamples> bytes{};
        auto t = std::chrono::steady_clock::now();
        for (;;) {
            jitter->read_block(block);
            encode_fifo_block(block, bytes);
            const std::string_view block_bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (!write_all(fd.get(), block_bytes)) break;
            const auto schedule = fifo_schedule(t, std::chrono::steady_clock::now());
            if (schedule.sleep > std::chrono::steady_clock::duration::zero())
                std::this_thread::sleep_for(schedule.sleep);
            t = schedule.next_t;
        }
        err_line("[fifo] reader went away; waiting for a new one");
    }
}

}  // namespace velmaron
