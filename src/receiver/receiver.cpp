/*
 * Receives the phone's datagrams and turns them into statistics and gain-adjusted samples for one
 * or two jitter buffers. The loop owns the socket and passes each datagram to a DatagramHandler,
 * which decodes it, updates the shared counters and pushes the samples. Contexts are copied by
 * value but point to the same objects, so other threads see the counters and can change the gain
 * while the loop runs. The loop returns only on an error, and the two thread functions differ in
 * what they do then.
 */
#include "receiver/receiver.hpp"

#include "common/console.hpp"
#include "common/exit.hpp"
#include "common/udp.hpp"
#include "protocol/datagram.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace velmaron {

// fifo_jitter starts null. A second output has to be set before the context is handed to a thread,
// which works on its own copy.
ReceiverContext new_receiver_context(std::shared_ptr<JitterBuffer> jitter, float gain) {
    return ReceiverContext{std::move(jitter), std::make_shared<ReceiverStats>(),
                           std::make_shared<SharedGain>(gain), nullptr};
}

// Drops only this context's references: an object lives on while another holder keeps it.
void release_receiver_context(ReceiverContext& context) {
    context.jitter.reset();
    context.stats.reset();
    context.gain.reset();
    context.fifo_jitter.reset();
}

Result<UniqueFd> bind_receive_socket() {
    UniqueFd v6(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (v6.valid()) {
        // With V6ONLY off, the one socket takes IPv4 senders too. A failure here is ignored and
        // the bind is still tried.
        int off = 0;
        (void)::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(kAudioPort);
        addr.sin6_addr = in6addr_any;
        if (::bind(v6.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return v6;
        v6.reset();
    }
    // Also reached when the IPv6 bind failed, so the error a caller sees is the one from the IPv4
    // attempt.
    return bind_udp_ipv4(INADDR_ANY, kAudioPort);
}

// Room for (2048 - 12) / 2 = 1018 samples, the most that fits the loop's buffer, so decoding never
// has to grow the list there.
DatagramHandler::DatagramHandler() { samples_.reserve(kMaxDatagramSamples); }

void DatagramHandler::handle(std::span<const uint8_t> bytes, const SocketAddress& from,
                             const ReceiverContext& context) {
    const auto header = decode_header(bytes);
    // Foreign or short datagrams leave before any counter, the sender or the sequence changes.
    if (!header) return;
    decode_samples(bytes, header->usable_samples, samples_);

    ReceiverStats& stats = *context.stats;
    stats.packets.fetch_add(1, std::memory_order_relaxed);
    stats.record_sender(from);
    // The first datagram may carry any number, so there is nothing to measure a gap against yet.
    if (have_sequence_) {
        stats.lost.fetch_add(lost_between(last_sequence_, header->sequence),
                             std::memory_order_relaxed);
    }
    // The flag is only recorded: samples of a muted datagram are still pushed.
    stats.muted.store(header->muted(), std::memory_order_relaxed);
    // The gain is loaded once per datagram, so a change never falls inside a block. The level is
    // measured afterwards and shows the clipped result.
    apply_gain(samples_, context.gain->load());
    stats.set_level(peak_level(samples_));
    // Everything above is done before the buffer's lock, which the real-time audio
    // callback also takes: it is held only for the copy.
    context.jitter->push_samples(samples_);
    if (context.fifo_jitter) context.fifo_jitter->push_samples(samples_);
    // Taken over even when it is lower, so a sender that starts again from 0 is followed from
    // there.
    last_sequence_ = header->sequence;
    have_sequence_ = true;
}

Error run_receive_loop(ReceiverContext context, UniqueFd socket) {
    uint8_t buffer[kMaxDatagramBytes] = {};
    DatagramHandler handler;
    for (;;) {
        SocketAddress from;
        // recvfrom overwrites the length with the address's real size, so it needs the full
        // capacity again each time.
        from.length = sizeof from.storage;
        ssize_t n = ::recvfrom(socket.get(), buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&from.storage), &from.length);
        if (n < 0) {
            const int err = errno;
            // An interrupted call is harmless: a signal with a handler must not end the
            // receiver.
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
            return os_error(err);
        }
        if (from.family() != AF_INET && from.family() != AF_INET6) {
            return Error{"invalid argument"};
        }
        // A datagram over 2048 bytes arrives cut to the buffer. An empty one gives n == 0, which
        // does not end the loop: the handler drops it as too short.
        handler.handle(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), from, context);
    }
}

void receiver_thread(ReceiverContext context, UniqueFd socket) {
    // The loop gets a copy, and this thread's own references are released only after the message
    // is printed.
    Error e = run_receive_loop(context, std::move(socket));
    err_line("receiver stopped: {}", e.text);
    release_receiver_context(context);
}

void headless_receiver_thread(ReceiverContext context, UniqueFd socket) {
    Error e = run_receive_loop(std::move(context), std::move(socket));
    err_line("receiver stopped: {}", e.text);
    end_process(1);
}

}  // namespace velmaron
