// The FIFO output read by a real PulseAudio-protocol server: module-pipe-source (served by
// pipewire-pulse) reads the pipe, and parec records the source it makes. The receiver runs
// with --no-audio, so the FIFO writer is the only consumer of the jitter buffer.

#include "capture.hpp"
#include "support/child.hpp"
#include "support/pipewire_stack.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace velmaron::testing {
namespace {

// The ramp in one burst, as in the PipeWire recording test: with a prefill of 500 ms the
// whole burst stays below the high mark and leaves the FIFO without a gap.
// 40 large datagrams rather than 80 of the usual size: even if the receiver thread is not
// scheduled during the whole burst (a loaded machine), they all fit in the socket's
// default receive buffer, so none is dropped before the receiver reads it.
constexpr size_t kBurstDatagrams = 40;
constexpr size_t kBurstDatagramSamples = 960;
constexpr size_t kBurstSamples = kBurstDatagrams * kBurstDatagramSamples;

// What the FIFO carries for a datagram sample: the received float clamped, scaled by 32767
// and truncated toward zero, all in 32-bit floating point.
int16_t fifo_value(int16_t v) {
    const float x = std::clamp(received_sample(v, 1.0f), -1.0f, 1.0f);
    return static_cast<int16_t>(x * 32767.0f);
}

// Raw s16le as floats v / 32768 (exact, so equal floats mean equal samples).
std::vector<float> s16_as_floats(const std::string& raw) {
    std::vector<float> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int16_t v;
        std::memcpy(&v, raw.data() + 2 * i, 2);
        out[i] = static_cast<float>(v) / 32768.0f;
    }
    return out;
}

TEST(FifoToPipeSource, ParecRecordsTheSentSignalSampleExact) {
    PipeWireStack::Options options;
    options.pulse = true;
    PipeWireStack stack(options);
    TempDir tmp;
    const std::string fifo = tmp.file("velmaron.fifo");

    Child receiver({VELMARON_RECEIVER, "--mdns", "off", "--no-audio", "--prefill-ms", "500", "--fifo", fifo},
                   stack.child_options());
    ASSERT_TRUE(receiver.wait_out("→ FIFO " + fifo + " (load module-pipe-source to use it)")) << receiver.err();

    const RunResult loaded = run({"pactl", "load-module", "module-pipe-source", "source_name=velmaron_fifo",
                                  "file=" + fifo, "format=s16le", "rate=48000", "channels=1"},
                                 stack.child_options());
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    ASSERT_TRUE(receiver.wait_err("[fifo] reader attached on " + fifo)) << receiver.err();

    Child parec({"parec", "--device=velmaron_fifo", "--format=s16le", "--rate=48000", "--channels=1", "--raw",
                 "--latency-msec=20"},
                stack.child_options());
    ASSERT_TRUE(eventually([&] {
        return !run({"pactl", "list", "short", "source-outputs"}, stack.child_options()).out.empty();
    })) << parec.err();

    const RunResult sent = run({VELMARON_SENDER, "--ramp", "--count", std::to_string(kBurstDatagrams), "--samples",
                                std::to_string(kBurstDatagramSamples), "--interval-ms", "2"});
    ASSERT_EQ(sent.status, 0) << sent.err;

    std::vector<float> expected(kBurstSamples);
    for (size_t n = 0; n < kBurstSamples; ++n) expected[n] = static_cast<float>(fifo_value(ramp_sample(n))) / 32768.0f;
    ASSERT_TRUE(eventually([&] {
        const auto recorded = s16_as_floats(parec.out());
        const auto start = signal_start(recorded, expected);
        return start && *start + kBurstSamples + 480 <= recorded.size();
    }, 30s)) << "parec never held the whole signal; " << parec.out().size() << " bytes";
    parec.signal(SIGINT);
    ASSERT_TRUE(parec.wait_exit().has_value());
    parec.join_readers();

    const auto recorded = s16_as_floats(parec.out());
    const auto start = signal_start(recorded, expected);
    ASSERT_TRUE(start);
    EXPECT_EQ(compare_with_silence_around(recorded, *start, expected), "");
    // The reference conversion at full scale both ways (the ramp passes through both):
    // 32767/32768 x 32767 rounds to 32766.0 in float, and -1.0 gives -32767.
    EXPECT_EQ(fifo_value(32767), 32766);
    EXPECT_EQ(fifo_value(-32768), -32767);
    EXPECT_TRUE(receiver.running());
}

}  // namespace
}  // namespace velmaron::testing
