// A desktop start against a real PipeWire daemon and session manager: the source appears
// and an application records the phone's audio from it, sample for sample, as in console
// mode.

#include "pipewire/capture.hpp"
#include "support/child.hpp"
#include "support/pipewire_stack.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace velmaron::testing {
namespace {

// One burst that fits the socket's receive buffer and, with a 500 ms prefill, plays out
// without a gap (see the console-mode recording test).
constexpr size_t kBurstDatagrams = 40;
constexpr size_t kBurstDatagramSamples = 960;
constexpr size_t kBurstSamples = kBurstDatagrams * kBurstDatagramSamples;

TEST(DesktopSource, RecordsTheSentSignalLikeConsoleMode) {
    PipeWireStack stack;
    TempDir tmp;
    // The stack's own HOME and XDG directories keep the settings and desktop files private.
    Child instance({VELMARON_RECEIVER, "--tray", "--mdns", "off", "--prefill-ms", "500", "--gain", "2"},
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
    for (size_t n = 0; n < kBurstSamples; ++n) expected[n] = received_sample(ramp_sample(n), 2.0f);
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
    EXPECT_EQ(compare_with_silence_around(recorded, *start, expected), "");

    const RunResult quit = run({VELMARON_RECEIVER, "--quit"}, stack.child_options());
    EXPECT_EQ(quit.status, 0);
    EXPECT_EQ(instance.wait_exit(), 0) << instance.err();
}

}  // namespace
}  // namespace velmaron::testing
