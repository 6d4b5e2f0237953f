#pragma once
// The phone-facing end of the audio path: the UDP socket on port 45333 and the loop that
// turns each datagram into statistics and samples in the jitter buffer.

#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "jitter/jitter_buffer.hpp"
#include "receiver/socket_address.hpp"

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace velmaron {

// Written by the receiver thread only; each field is read on its own.
class ReceiverStats {
public:
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> lost{0};
    std::atomic<bool> muted{false};

    float level() const { return std::bit_cast<float>(level_bits_.load(std::memory_order_relaxed)); }
    void set_level(float v) { level_bits_.store(std::bit_cast<uint32_t>(v), std::memory_order_relaxed); }

    std::optional<SocketAddress> last_sender() const {
        std::lock_guard lock(sender_mu_);
        return last_sender_;
    }
    void record_sender(const SocketAddress& from) {
        std::lock_guard lock(sender_mu_);
        if (!last_sender_ || !(*last_sender_ == from)) last_sender_ = from;
    }

private:
    std::atomic<uint32_t> level_bits_{0};
    mutable std::mutex sender_mu_;
    std::optional<SocketAddress> last_sender_;
};

// The linear gain applied to every datagram; the window's slider may change it any time.
class SharedGain {
public:
    explicit SharedGain(float gain) : bits_(std::bit_cast<uint32_t>(gain)) {}
    float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
    void store(float gain) { bits_.store(std::bit_cast<uint32_t>(gain), std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> bits_;
};

struct ReceiverContext {
    std::shared_ptr<JitterBuffer> jitter;
    std::shared_ptr<ReceiverStats> stats;
    std::shared_ptr<SharedGain> gain;
    // A second output's own buffer (the FIFO writer's), fed with the same samples, so that
    // each output gets the whole stream instead of taking blocks away from the other.
    // Null when there is no second output.
    std::shared_ptr<JitterBuffer> fifo_jitter;
};

ReceiverContext new_receiver_context(std::shared_ptr<JitterBuffer> jitter, float gain);
void release_receiver_context(ReceiverContext& context);

// The dual-stack IPv6 socket on port 45333, else an IPv4 one; close-on-exec, blocking,
// no address reuse, so a second receiver fails with "address in use".
Result<UniqueFd> bind_receive_socket();

// What the loop keeps between datagrams. handle() is the whole per-datagram rule, kept
// apart from the socket so that it can be driven directly.
class DatagramHandler {
public:
    DatagramHandler();
    void handle(std::span<const uint8_t> bytes, const SocketAddress& from,
                const ReceiverContext& context);

private:
    std::vector<float> samples_;  // reused for every datagram: no allocation per packet
    uint32_t last_sequence_ = 0;
    bool have_sequence_ = false;
};

// Runs until a receive error and returns it; closes the socket first.
Error run_receive_loop(ReceiverContext context, UniqueFd socket);

// Desktop mode: prints "receiver stopped: {}" and ends the thread.
void receiver_thread(ReceiverContext context, UniqueFd socket);
// Console mode: prints the same line and ends the process with status 1.
[[noreturn]] void headless_receiver_thread(ReceiverContext context, UniqueFd socket);

}  // namespace velmaron
