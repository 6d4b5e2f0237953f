// The receive loop on a real UDP socket (an ephemeral port, so it runs beside a receiver).

#include "common/unique_fd.hpp"
#include "protocol/datagram.hpp"
#include "receiver/receiver.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace velmaron {
namespace {

using velmaron::testing::eventually;

void on_signal(int) {}

TEST(ReceiveLoop, AnInterruptedReadIsRetried) {
    // A handler without SA_RESTART makes the blocked recvfrom fail with EINTR.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGUSR1, &sa, nullptr);

    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len);

    ReceiverContext ctx = new_receiver_context(new_jitter_buffer(0), 1.0f);
    auto stats = ctx.stats;
    std::atomic<bool> ended{false};
    std::thread loop([&ended, ctx, fd = std::move(sock)]() mutable {
        run_receive_loop(ctx, std::move(fd));
        ended = true;
    });
    const pthread_t handle = loop.native_handle();
    loop.detach();  // the loop never returns on its own

    for (int i = 0; i < 5; ++i) {
        pthread_kill(handle, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    UniqueFd out(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int16_t samples[] = {1, 2, 3};
    auto bytes = encode_datagram(1, 0, samples);
    ASSERT_GT(sendto(out.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_TRUE(eventually([&] { return stats->packets.load() == 1; }));
    EXPECT_FALSE(ended);
}

TEST(ReceiveLoop, ASecondOutputGetsEverySampleAsWell) {
    ReceiverContext ctx = new_receiver_context(new_jitter_buffer(0), 2.0f);
    ctx.fifo_jitter = new_jitter_buffer(0);
    DatagramHandler handler;
    const SocketAddress from = make_ipv4_address(0x7F000001, 5000);
    const int16_t samples[] = {1000, -2000, 30000};  // the last one clips at gain 2
    handler.handle(encode_datagram(7, 0, samples), from, ctx);

    // Each buffer is read on its own: what one output takes is still there for the other.
    const std::vector<float> expected{2000.0f / 32768.0f, -4000.0f / 32768.0f, 1.0f};
    for (JitterBuffer* buffer : {ctx.jitter.get(), ctx.fifo_jitter.get()}) {
        std::vector<float> block(3);
        buffer->read_block(block);
        EXPECT_EQ(block, expected);
    }
}

}  // namespace
}  // namespace velmaron
