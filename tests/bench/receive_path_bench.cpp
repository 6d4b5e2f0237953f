// Cost of the per-datagram work of the receiver thread and of one audio block read.
// Run: build/receive_path_bench

#include "protocol/datagram.hpp"
#include "receiver/receiver.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace velmaron {
namespace {

std::vector<uint8_t> tone_datagram(uint32_t seq) {
    std::vector<int16_t> samples(480);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 97) % 20000 - 10000);
    return encode_datagram(seq, 0, samples);
}

// Decode, gain (not unity, so the clipping loop runs), level and push of one 480-sample
// datagram. The prefill is large enough that the buffer never trims: once full, each push
// overwrites the oldest samples, the same copy as in steady streaming.
void BM_DecodeGainPush480(benchmark::State& state) {
    ReceiverContext ctx = new_receiver_context(new_jitter_buffer(999), 2.0f);
    DatagramHandler handler;
    const SocketAddress from = make_ipv4_address(0xC0A80114, 41000);
    const auto bytes = tone_datagram(1);
    for (auto _ : state) handler.handle(bytes, from, ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeGainPush480);

// One 480-sample block from a primed buffer; the buffer is refilled (untimed) once every
// 100 blocks, when it runs dry.
void BM_ReadBlock480(benchmark::State& state) {
    JitterBuffer buffer(999);
    const std::vector<float> second(JitterBuffer::kCapacity, 0.25f);
    std::vector<float> block(480);
    size_t left = 0;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            buffer.push_samples(second);
            left = JitterBuffer::kCapacity / 480;
            state.ResumeTiming();
        }
        buffer.read_block(block);
        benchmark::DoNotOptimize(block.data());
        --left;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadBlock480);

}  // namespace
}  // namespace velmaron

BENCHMARK_MAIN();
