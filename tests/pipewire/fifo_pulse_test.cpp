// The FIFO output read by a real PulseAudio-protocol server: module-pipe-source (served by
// pipewire-pulse) reads the pipe, and parec records the source it makes.

#include "capture.hpp"
#include "support/child.hpp"
#include "support/pipewire_stack.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaron::testing {
namespace {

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

std::vector<float> expected_fifo_signal() {
    std::vector<float> expected(kBurstSamples);
    for (size_t n = 0; n < kBurstSamples; ++n) expected[n] = static_cast<float>(fifo_value(ramp_sample(n))) / 32768.0f;
    return expected;
}

class FifoToPipeSource : public ::testing::Test {
protected:
    static PipeWireStack::Options with_pulse() {
        PipeWireStack::Options options;
        options.pulse = true;
        return options;
    }

    // The receiver feeding the FIFO, with a prefill that holds the whole burst.
    std::vector<std::string> fifo_receiver_args(std::vector<std::string> extra) const {
        extra.insert(extra.begin(), {"--prefill-ms", "500", "--fifo", fifo});
        return receiver_args(std::move(extra));
    }

    // Loads module-pipe-source on the FIFO; its index.
    std::string load_pipe_source() {
        const RunResult loaded = run({"pactl", "load-module", "module-pipe-source", "source_name=velmaron_fifo",
                                      "file=" + fifo, "format=s16le", "rate=48000", "channels=1"},
                                     stack.child_options());
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        std::string index = loaded.out;
        while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
        return index;
    }

    // parec on the module's source, once the server shows it recording. Its latency sets
    // the graph's cycle for every node in it: a short one (20 ms gives 256 frames) makes a
    // loaded machine miss whole cycles of the PipeWire source's recorder as well, while the
    // test waits for the whole signal anyway, so the tail is never lost.
    std::unique_ptr<Child> start_parec() {
        auto parec = std::make_unique<Child>(
            std::vector<std::string>{"parec", "--device=velmaron_fifo", "--format=s16le", "--rate=48000",
                                     "--channels=1", "--raw", "--latency-msec=100"},
            stack.child_options());
        EXPECT_TRUE(eventually([&] {
            return !run({"pactl", "list", "short", "source-outputs"}, stack.child_options()).out.empty();
        })) << parec->err();
        return parec;
    }

    // Stops parec and judges what it recorded of the burst.
    void expect_parec_recorded_the_burst(Child& parec) {
        const auto expected = expected_fifo_signal();
        ASSERT_TRUE(eventually([&] { return holds_whole_signal(s16_as_floats(parec.out()), expected); }, 30s))
            << "parec never held the whole signal; " << parec.out().size() << " bytes";
        parec.signal(SIGINT);
        ASSERT_TRUE(parec.wait_exit().has_value());
        parec.join_readers();
        EXPECT_EQ(judge_recording(s16_as_floats(parec.out()), expected, Gaps::WholeCyclesMayBeMissed), "");
    }

    PipeWireStack stack{with_pulse()};
    TempDir tmp;
    const std::string fifo = tmp.file("velmaron.fifo");
};

// With --no-audio the FIFO writer is the only output.
TEST_F(FifoToPipeSource, ParecRecordsTheSentSignalSampleExact) {
    Child receiver(fifo_receiver_args({"--no-audio"}), stack.child_options());
    ASSERT_TRUE(receiver.wait_out("→ FIFO " + fifo + " (load module-pipe-source to use it)")) << receiver.err();
    load_pipe_source();
    ASSERT_TRUE(receiver.wait_err("[fifo] reader attached on " + fifo)) << receiver.err();
    auto parec = start_parec();

    send_burst();
    expect_parec_recorded_the_burst(*parec);
    // The reference conversion at full scale both ways (the ramp passes through both):
    // 32767/32768 x 32767 rounds to 32766.0 in float, and -1.0 gives -32767.
    EXPECT_EQ(fifo_value(32767), 32766);
    EXPECT_EQ(fifo_value(-32768), -32767);
    EXPECT_TRUE(receiver.running());
}

// The PipeWire source and the FIFO side by side: each gets the whole stream, neither takes
// samples away from the other.
TEST_F(FifoToPipeSource, BothOutputsRecordTheWholeSignalAtOnce) {
    Child receiver(fifo_receiver_args({}), stack.child_options());
    ASSERT_TRUE(receiver.wait_out("→ FIFO " + fifo + " (load module-pipe-source to use it)")) << receiver.err();
    ASSERT_TRUE(receiver.wait_err("[pipewire] Connecting → Paused")) << receiver.err();
    load_pipe_source();
    ASSERT_TRUE(receiver.wait_err("[fifo] reader attached on " + fifo)) << receiver.err();
    auto parec = start_parec();

    const std::string wav = tmp.file("capture.wav");
    Child recorder({"pw-record", "--target", "velmaron", "--format", "f32", "--rate", "48000", "--channels", "1", wav},
                   stack.child_options());
    ASSERT_TRUE(receiver.wait_err("[pipewire] Paused → Streaming")) << receiver.err() << recorder.err();

    send_burst();

    const std::vector<float> expected = received_burst(1.0f);
    ASSERT_TRUE(eventually([&] { return holds_whole_signal(read_float_wav_data(wav), expected); }, 30s))
        << "pw-record never held the whole signal";
    recorder.signal(SIGINT);
    ASSERT_TRUE(recorder.wait_exit().has_value()) << recorder.err();
    EXPECT_EQ(judge_recording(read_float_wav_data(wav), expected, Gaps::WholeCyclesMayBeMissed), "");

    expect_parec_recorded_the_burst(*parec);
    EXPECT_TRUE(receiver.running());
}

// A module-pipe-source that is loaded again may remove the pipe and make a new one at the
// same path while the writer waits for a reader: the writer must find the new pipe rather
// than wait on the old one for ever.
TEST_F(FifoToPipeSource, RecordingResumesAfterTheModuleIsLoadedAgain) {
    Child receiver(fifo_receiver_args({"--no-audio"}), stack.child_options());
    ASSERT_TRUE(receiver.wait_out("→ FIFO " + fifo + " (load module-pipe-source to use it)")) << receiver.err();

    const std::string attached = "[fifo] reader attached on " + fifo + "\n";
    const std::string first = load_pipe_source();
    ASSERT_TRUE(receiver.wait_err(attached)) << receiver.err();
    ASSERT_EQ(run({"pactl", "unload-module", first}, stack.child_options()).status, 0);
    // The writer now waits for the next reader.
    ASSERT_TRUE(receiver.wait_err("[fifo] reader went away; waiting for a new one\n")) << receiver.err();
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    load_pipe_source();
    ASSERT_TRUE(receiver.wait_until([&] {
        const std::string err = receiver.err();
        size_t n = 0;
        for (size_t at = err.find(attached); at != std::string::npos; at = err.find(attached, at + 1)) ++n;
        return n == 2;
    })) << receiver.err();
    auto parec = start_parec();
    send_burst();
    expect_parec_recorded_the_burst(*parec);
    EXPECT_TRUE(receiver.running());
}

}  // namespace
}  // namespace velmaron::testing
