// A desktop start against a real PipeWire daemon and session manager: the source appears
// and an application records the phone's audio from it, as in console mode.

#include "pipewire/capture.hpp"
#include "support/child.hpp"
#include "support/pipewire_stack.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace velmaron::testing {
namespace {

// With a gain of 0.5 every ramp sample n of the burst arrives as the distinct value
// ramp_sample(n) / 65536, so each recorded value names the sample it came from.
constexpr float kGain = 0.5f;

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

    send_burst();

    const std::vector<float> expected = received_burst(kGain);
    ASSERT_TRUE(eventually([&] { return holds_whole_signal(read_float_wav_data(wav), expected); }, 30s))
        << "the capture never held the whole signal";
    recorder.signal(SIGINT);
    ASSERT_TRUE(recorder.wait_exit().has_value()) << recorder.err();

    EXPECT_EQ(judge_recording(read_float_wav_data(wav), expected, Gaps::WholeCyclesMayBeMissed), "");

    const RunResult quit = run({VELMARON_RECEIVER, "--quit"}, stack.child_options());
    EXPECT_EQ(quit.status, 0);
    EXPECT_EQ(instance.wait_exit(), 0) << instance.err();
}

}  // namespace
}  // namespace velmaron::testing
