#include "audio/fifo_writer.hpp"

#include "common/console.hpp"
#include "common/io.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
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

namespace {

std::string node_kind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an unknown kind of file";
}

// The line for a node at the path that is refused, or for a failed status query.
std::optional<std::string> refusal_line(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fmt::format("[fifo] open {}: {}", path, os_error_text(errno));
    if (auto why = fifo_refusal(st.st_mode, st.st_uid, ::geteuid())) {
        return fmt::format("fifo: {} {}; not writing audio to it", path, *why);
    }
    return std::nullopt;
}

FifoOpen failed(std::string line) {
    FifoOpen result;
    result.kind = FifoOpen::Kind::Failed;
    result.line = std::move(line);
    return result;
}

// Writes a block every 10 ms until a write fails; the write's error.
Error feed_reader(int fd, JitterBuffer& jitter) {
    std::array<float, kFifoBlockSamples> block{};
    std::array<uint8_t, 2 * kFifoBlockSamples> bytes{};
    auto t = std::chrono::steady_clock::now();
    for (;;) {
        jitter.read_block(block);
        encode_fifo_block(block, bytes);
        const std::string_view block_bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (Status written = write_all(fd, block_bytes); !written) return written.error();
        const auto schedule = fifo_schedule(t, std::chrono::steady_clock::now());
        if (schedule.sleep > std::chrono::steady_clock::duration::zero())
            std::this_thread::sleep_for(schedule.sleep);
        t = schedule.next_t;
    }
}

}  // namespace

std::optional<std::string> fifo_refusal(mode_t mode, uid_t owner, uid_t me) {
    if (S_ISLNK(mode)) return std::string("is a symbolic link");
    if (!S_ISFIFO(mode)) return fmt::format("is {}, not a FIFO", node_kind(mode));
    if (owner != me) return fmt::format("belongs to another user (uid {})", owner);
    return std::nullopt;
}

FifoOpen open_fifo_for_writing(const std::string& path) {
    // Look at the node itself first: opening a device for writing, or following a link,
    // could already do harm.
    UniqueFd node(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!node.valid()) return failed(fmt::format("[fifo] open {}: {}", path, os_error_text(errno)));
    if (auto line = refusal_line(node.get(), path)) return failed(std::move(*line));

    // Without a reader a non-blocking open fails with ENXIO instead of waiting on this
    // one inode, which may be removed and made anew before anybody reads it.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENXIO) {
            FifoOpen waiting;
            waiting.kind = FifoOpen::Kind::NoReader;
            return waiting;
        }
        return failed(fmt::format("[fifo] open {}: {}", path, os_error_text(errno)));
    }
    // The path may have changed since it was looked at: what was opened is what counts.
    if (auto line = refusal_line(fd.get(), path)) return failed(std::move(*line));
    // Writes block while the pipe is full, so a slow reader paces the writer.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return failed(fmt::format("[fifo] open {}: {}", path, os_error_text(errno)));
    }
    FifoOpen attached;
    attached.kind = FifoOpen::Kind::Attached;
    attached.fd = std::move(fd);
    return attached;
}

void fifo_writer_thread(std::string path, std::shared_ptr<JitterBuffer> jitter) {
    for (;;) {
        FifoOpen opened = open_fifo_for_writing(path);
        if (opened.kind == FifoOpen::Kind::NoReader) {
            std::this_thread::sleep_for(kFifoReaderPoll);
            continue;
        }
        if (opened.kind == FifoOpen::Kind::Failed) {
            err_line("{}", opened.line);
            std::this_thread::sleep_for(kFifoRetryDelay);
            continue;
        }
        err_line("[fifo] reader attached on {}", path);
        const Error ended = feed_reader(opened.fd.get(), *jitter);
        opened.fd.reset();
        // SIGPIPE is ignored, so a reader that closed its end shows as EPIPE.
        if (ended.text == os_error_text(EPIPE)) {
            err_line("[fifo] reader went away; waiting for a new one");
            continue;
        }
        // Anything else would fail again at once: wait as after a failed open.
        err_line("[fifo] write {}: {}", path, ended.text);
        std::this_thread::sleep_for(kFifoRetryDelay);
    }
}

}  // namespace velmaron
