// A desktop start against a real PipeWire daemon and session manager: the source appears
// and an application records the phone's audio from it, as in console mode.

#include "pipewire/capture.hpp"
#include "support/child.hpp"
#include "support/pipewire_stack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sstream>

namespace velmaron::testing {
namespace {

// One burst that fits the socket's receive buffer and, with a 500 ms prefill, plays out
// without a gap (see the console-mode recording test).
constexpr size_t kBurstDatagrams = 40;
constexpr size_t kBurstDatagramSamples = 960;
constexpr size_t kBurstSamples = kBurstDatagrams * kBurstDatagramSamples;

// With a gain of 0.5 every ramp sample n of the burst arrives as the distinct value
// ramp_sample(n) / 65536, so each recorded value names the sample it came from.
constexpr float kGain = 0.5f;

// Explains the first fault, or "": silence, then ramp samples in their order, each with
// its exact value, ending with the burst's last sample, then silence again. On a loaded
// machine the recorder may miss a whole block (then the samples jump ahead); anything the
// source itself gets wrong (a changed, repeated, reordered or zeroed sample) is a fault.
std::string check_capture(const std::vector<float>& recorded, size_t start, const std::vector<float>& expected) {
    std::ostringstream why;
    why.precision(9);
    const auto fault = [&why](const auto&... parts) {
        (why << ... << parts);
        return why.str();
    };
    for (size_t i = 0; i < start; ++i) {
        if (recorded[i] != 0.0f) return fault("sample ", i, " before the signal is ", recorded[i]);
    }
    long last = 0;  // the ramp starts with sample 0, a silent one, at `start`
    size_t received = 1;
    size_t i = start + 1;
    for (; i < recorded.size() && recorded[i] != 0.0f; ++i) {
        const long n = std::lround(static_cast<double>(recorded[i]) * 65536.0) & 0xffff;
        if (n <= last || static_cast<size_t>(n) >= expected.size() || recorded[i] != expected[static_cast<size_t>(n)]) {
            return fault("recording index ", i, " holds ", recorded[i], " after ramp sample ", last);
        }
        last = n;
        ++received;
    }
    for (size_t j = i; j < recorded.size(); ++j) {
        if (recorded[j] != 0.0f) return fault("recording index ", j, " after the signal is ", recorded[j]);
    }
    if (static_cast<size_t>(last) != expected.size() - 1) return fault("the signal ends at sample ", last);
    if (received < expected.size() * 9 / 10) return fault("only ", received, " samples arrived");
    return "";
}

TEST(DesktopSource, RecordsTheSentSignalLikeConsoleMode) {
    PipeWireStack stack;
    TempDir tmp;
    // The stack's own HOME and XDG directories keep the settings and desktop files private.
    Child instance({VELMARON_RECEIVER, "--tray", "--mdns", "off", "--prefill-ms", "500", "--gain", "0.5"},
                   stack.child_options());
    ASSERT_TRUE(instance.wait_err("[pipewire] Connecting → Paused")) << instance.err();

    const std::string wav = tmp.file("capture.wav");
    Child recorder({"pw-record", "--target", "velmaron", "--format", "f32", "--rate", "48000", "--channels", "1", wav},
                   stack.child_options());
    ASSERT_TRUE(instance.wait_err("[pipewire] Paused → Streaming")) << instance.err() << recorder.err();

    const RunResult sent = run({VELMARON_SENDER, "--ramp", "--count", std::to_string(kBurstDatagrams), "--samples",
                                std::to_string(kBurstDatagramSamples), "--interval-ms", "2"});
    ASSERT_EQ(sent.status, 0) << sent.err;

    std::vector<float> expected(kBurstSamples);
    for (size_t n = 0; n < kBurstSamples; ++n) expected[n] = received_sample(ramp_sample(n), kGain);
    auto complete = [&] {
        const auto frames = read_float_wav_data(wav);
        const auto start = signal_start(frames, expected);
        return start && *start + kBurstSamples + 480 <= frames.size();
    };
    ASSERT_TRUE(eventually(complete, 30s)) << "the capture never held the whole signal";
    recorder.signal(SIGINT);
    ASSERT_TRUE(recorder.wait_exit().has_value()) << recorder.err();

    const std::vector<float> recorded = read_float_wav_data(wav);
    const auto start = signal_start(recorded, expected);
    ASSERT_TRUE(start);
    EXPECT_EQ(check_capture(recorded, *start, expected), "");

    const RunResult quit = run({VELMARON_RECEIVER, "--quit"}, stack.child_options());
    EXPECT_EQ(quit.status, 0);
    EXPECT_EQ(instance.wait_exit(), 0) << instance.err();
}

}  // namespace
}  // namespace velmaron::testing
