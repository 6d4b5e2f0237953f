// The receive path and the buffer's two sides run for every datagram and every audio block,
// one of them on the real-time thread: once warmed up they must not allocate.
// (Replacing the global operator new trips a GCC warning about free(); it is the pairing
// we mean.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "protocol/datagram.hpp"
#include "receiver/receiver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// volatile: the compiler may assume operator new touches no visible state.
thread_local volatile bool counting = false;
thread_local volatile size_t allocations = 0;
}  // namespace

void* operator new(size_t size) {
    if (counting) allocations = allocations + 1;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace velmaron {
namespace {

template <class F>
size_t allocations_in(F&& f) {
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations;
}

TEST(Allocation, ReceivePathAndBufferSidesAllocateNothing) {
    ReceiverContext ctx = new_receiver_context(new_jitter_buffer(20), 2.0f);
    DatagramHandler handler;
    const SocketAddress from = make_ipv4_address(0x0A000005, 5000);
    std::vector<int16_t> samples(480, 1234);
    std::vector<std::vector<uint8_t>> datagrams;
    for (uint32_t s = 0; s < 200; ++s) datagrams.push_back(encode_datagram(s, 0, samples));
    std::vector<uint8_t> largest = encode_datagram(9999, 0, std::vector<int16_t>(kMaxDatagramSamples, 7));
    std::vector<float> block(480);

    handler.handle(datagrams[0], from, ctx);  // the first datagram records the sender
    EXPECT_EQ(allocations_in([&] {
                  for (const auto& d : datagrams) {
                      handler.handle(d, from, ctx);
                      ctx.jitter->read_block(block);
                  }
                  handler.handle(largest, from, ctx);
                  ctx.jitter->push_samples({});
              }),
              0u);
}

}  // namespace
}  // namespace velmaron
