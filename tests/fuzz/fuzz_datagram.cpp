// Any host may send anything to the audio port: the per-datagram rule must never crash,
// and what reaches the buffer and the meter must stay in [-1, 1].

#include "protocol/datagram.hpp"
#include "receiver/receiver.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace velmaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ReceiverContext context = new_receiver_context(new_jitter_buffer(20), 3.0f);
    static DatagramHandler handler;
    static std::vector<float> block(480);
    static const SocketAddress from = make_ipv4_address(0xC0A80001, 5000);

    size = std::min(size, kMaxDatagramBytes);  // what one read takes
    handler.handle(std::span<const uint8_t>(data, size), from, context);
    const float level = context.stats->level();
    if (!(level >= 0.0f && level <= 1.0f)) __builtin_trap();
    if (context.jitter->fill() > JitterBuffer::kCapacity) __builtin_trap();
    context.jitter->read_block(block);
    for (float s : block)
        if (!(s >= -1.0f && s <= 1.0f)) __builtin_trap();
    return 0;
}
