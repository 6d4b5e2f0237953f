// The real program's window in a real X server (Xvfb) under a real window manager (openbox),
// with a private session bus, looked at with xprop, xwininfo, xdotool, wmctrl and ImageMagick.
// Runs in a private network of its own, so the fixed UDP ports are this test's alone.
//
// With VELMARON_SCREENSHOTS=DIR set, the theme test also saves the window in both themes,
// waiting and streaming, as DIR/window-{dark,light}-{waiting,streaming}.png.

#include "service/doctor_support.hpp"
#include "service/stub_commands.hpp"
#include "support/child.hpp"
#include "support/desktop_session.hpp"
#include "support/pipewire_stack.hpp"
#include "ui_window/window_controls.hpp"
#include "ui_window/x_window.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace velmaron::testing {
namespace {

// What the window draws, as the user sees it.
constexpr Rgb8 kWaitingDot{150, 150, 150};
constexpr Rgb8 kStreamingDot{46, 170, 90};
// The status dot holds a solid block this big; glyph edges and the smaller dots of the page
// never do.
constexpr int kDotBlock = 7;
// Only a status dot drawn at a scale of 1.25 or more holds a block this big.
constexpr int kScaledDotBlock = 9;

const std::string kSettingsWritten = "gain=2\nprefill_ms=100\ndevice=\n";

// A settings file that differs from what a save writes, so a save shows.
void write_short_settings(const DesktopSession& session) { write_settings(session, "gain=2\n"); }

void maybe_save_screenshot(const DesktopSession& session, const std::string& id, const std::string& name) {
    const char* dir = std::getenv("VELMARON_SCREENSHOTS");
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(save_screenshot(session, id, std::string(dir) + "/" + name));
}

uintmax_t file_size(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

class RealWindowTest : public ::testing::Test {};

TEST_F(RealWindowTest, OpensWithItsTitleClassSizesIconAndTheDarkPanelWhenNoPortalAnswers) {
    DesktopSession session({.display = true, .window_manager = true});
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();

    EXPECT_NE(xprop(session, id, "WM_NAME").find("= \"Velmaron\""), std::string::npos);
    EXPECT_NE(xprop(session, id, "_NET_WM_NAME").find("= \"Velmaron\""), std::string::npos);
    EXPECT_NE(xprop(session, id, "WM_CLASS").find("= \"velmaron\", \"velmaron\""), std::string::npos);
    EXPECT_EQ(inner_size(session, id), std::make_pair(460, 780));
    EXPECT_NE(xprop(session, id, "WM_NORMAL_HINTS").find("minimum size: 400 by 520"), std::string::npos)
        << xprop(session, id, "WM_NORMAL_HINTS");
    // The program's own 256 × 256 icon (the window manager puts a 48 × 48 one on a window without).
    EXPECT_EQ(icon_cardinals(session, id).rfind("256, 256, ", 0), 0u) << icon_cardinals(session, id).substr(0, 40);

    // No portal on this bus: the dark theme. Nothing has been sent: the grey dot.
    std::optional<Image> shot = wait_for_image(session, id, [](const Image& image) {
        return image.at(2, 2) == kDarkPanel && image.has_solid_block(kWaitingDot, kDotBlock);
    });
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->at(2, 2), kDarkPanel);
    EXPECT_EQ(shot->at(shot->width - 3, shot->height - 3), kDarkPanel);
    EXPECT_TRUE(shot->has_solid_block(kWaitingDot, kDotBlock));
    EXPECT_FALSE(shot->has_solid_block(kStreamingDot, kDotBlock));
    EXPECT_FALSE(shot->has_solid_block(kWaitingDot, kScaledDotBlock));  // unscaled
}

TEST_F(RealWindowTest, OnAScaledScreenTheWindowKeepsItsSizesInPointsAndDrawsAtTheScreensScale) {
    DesktopSession session({.display = true, .window_manager = true});
    // 120 dpi: a content scale of 1.25, as a desktop's display settings would set it.
    session.run({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t120\n"});
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    EXPECT_EQ(inner_size(session, id), std::make_pair(575, 975));
    EXPECT_NE(xprop(session, id, "WM_NORMAL_HINTS").find("minimum size: 500 by 650"), std::string::npos)
        << xprop(session, id, "WM_NORMAL_HINTS");
    // The whole window is drawn, not the top-left 460 × 780 of it.
    std::optional<Image> shot = wait_for_image(session, id, [](const Image& image) {
        return image.at(image.width - 3, image.height - 3) == kDarkPanel && image.has_solid_block(kWaitingDot, kDotBlock);
    });
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->at(shot->width - 3, shot->height - 3), kDarkPanel);
    // The status dot (radius 6 points) is drawn at 1.25 times its size.
    EXPECT_TRUE(shot->has_solid_block(kWaitingDot, kScaledDotBlock));
}

TEST_F(RealWindowTest, FollowsTheDesktopColourSchemeAndTurnsGreenWhileThePhoneStreams) {
    struct Case {
        std::string color_scheme;
        Rgb8 panel;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"prefer-light", kLightPanel, "light"},
        {"prefer-dark", kDarkPanel, "dark"},
        {"default", kDarkPanel, ""},  // no preference: dark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color_scheme);
        PipeWireStack stack;
        DesktopSession session({.display = true, .window_manager = true, .base_env = stack.env()});
        DesktopPortal portal(session, c.color_scheme);
        // Mic boost 4 shows the slider part filled in the screenshots; the sender's tone at a
        // quarter of 0.3 then reaches the meter at 0.3.
        write_settings(session, "gain=4\n");
        Child receiver(receiver_argv("--gui"), session.child_options());
        const std::string id = wait_for_window(session);
        ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();

        std::optional<Image> waiting = wait_for_image(session, id, [&](const Image& image) {
            return image.at(2, 2) == c.panel && image.has_solid_block(kWaitingDot, kDotBlock);
        });
        ASSERT_TRUE(waiting);
        EXPECT_EQ(waiting->at(2, 2), c.panel) << receiver.err() << portal.logs();
        EXPECT_TRUE(waiting->has_solid_block(kWaitingDot, kDotBlock));
        if (!c.name.empty()) maybe_save_screenshot(session, id, "window-" + c.name + "-waiting.png");

        const std::optional<std::pair<int, int>> dot = waiting->find_solid_block(kWaitingDot, kDotBlock);
        ASSERT_TRUE(dot);
        const int dot_x = dot->first + kDotBlock / 2, dot_y = dot->second + kDotBlock / 2;

        // The dot turns green where it was.
        Child sender({VELMARON_SENDER, "--count", "0", "--amplitude", "0.075"});
        std::optional<Image> streaming = wait_for_image(session, id, [&](const Image& image) {
            return image.at(dot_x, dot_y) == kStreamingDot;
        });
        ASSERT_TRUE(streaming) << receiver.err();
        EXPECT_EQ(streaming->at(dot_x, dot_y), kStreamingDot);
        EXPECT_EQ(streaming->at(2, 2), c.panel);
        EXPECT_FALSE(streaming->has_solid_block(kWaitingDot, kDotBlock));
        if (!c.name.empty()) maybe_save_screenshot(session, id, "window-" + c.name + "-streaming.png");
    }
}

TEST_F(RealWindowTest, ShowRestoresAndFocusesClosingKeepsTheReceiverAndItsCaptureAndQuitSaves) {
    PipeWireStack stack;
    DesktopSession session({.display = true, .window_manager = true, .base_env = stack.env()});
    write_short_settings(session);
    Child receiver(receiver_argv("--tray"), session.child_options());

    // Started in the tray: no window until the first Show.
    ASSERT_TRUE(eventually([] { return udp_port_bound(45333); })) << receiver.err();
    EXPECT_TRUE(velmaron_windows(session).empty());
    send_control("VXC1-SHOW");
    const std::string first = wait_for_window(session);
    ASSERT_FALSE(first.empty()) << receiver.err() << session.logs();

    TempDir capture_dir;
    const std::string capture = capture_dir.file("capture.wav");
    Child recorder({"pw-record", "--target", "velmaron", "--format", "f32", "--rate", "48000", "--channels", "1", capture},
                   stack.child_options());
    ASSERT_TRUE(eventually([&] { return file_size(capture) > 48000; })) << recorder.err() << stack.logs();

    // Minimised, then "VXC1-SHOW": the same window comes back with the focus.
    ASSERT_TRUE(eventually([&] {
        session.run({"xdotool", "windowminimize", first});
        return xprop(session, first, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    })) << xprop(session, first, "_NET_WM_STATE") << xprop(session, first, "WM_STATE");
    send_control("VXC1-SHOW");
    EXPECT_TRUE(eventually([&] {
        return xprop(session, first, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") == std::string::npos &&
               session.run({"xdotool", "getactivewindow"}) == first + "\n";
    })) << xprop(session, first, "_NET_WM_STATE") << session.run({"xdotool", "getactivewindow"});
    EXPECT_EQ(velmaron_windows(session), std::vector<std::string>{first});

    // Closed through the window manager: the program and the capture run on.
    session.run({"wmctrl", "-c", "Velmaron"});
    ASSERT_TRUE(eventually([&] { return velmaron_windows(session).empty(); }));
    EXPECT_TRUE(receiver.running());
    const uintmax_t captured = file_size(capture);
    EXPECT_TRUE(eventually([&] { return file_size(capture) > captured + 48000; })) << recorder.err();
    EXPECT_TRUE(recorder.running());

    // The next Show opens a fresh window at the opening size.
    send_control("VXC1-SHOW");
    const std::string second = wait_for_window(session);
    ASSERT_FALSE(second.empty()) << receiver.err();
    EXPECT_EQ(inner_size(session, second), std::make_pair(460, 780));

    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
    EXPECT_EQ(read_file(settings_file(session)), kSettingsWritten);
    recorder.signal(SIGINT);
    (void)recorder.wait_exit();  // only to let it close its file
}

TEST_F(RealWindowTest, WithoutDisplayOrTrayItSaysSoOnceAndEndsWithStatusOneWithoutSaving) {
    DesktopSession session({});
    write_short_settings(session);
    RunResult result = run(receiver_argv("--gui"), session.child_options());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(count_lines_starting(result.err, "Velmaron window could not open: glfwInit: "), 1u) << result.err;
    EXPECT_EQ(read_file(settings_file(session)), "gain=2\n");
}

TEST_F(RealWindowTest, WithATrayButNoDisplayEveryShowTriesAgainAndQuitSaves) {
    DesktopSession session({.watcher = true});
    write_short_settings(session);
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string prefix = "Velmaron window could not open: ";
    ASSERT_TRUE(receiver.wait_err(prefix)) << receiver.err();
    EXPECT_TRUE(receiver.running());

    send_control("VXC1-SHOW");
    EXPECT_TRUE(receiver.wait_until([&] { return count_lines_starting(receiver.err(), prefix) == 2; }))
        << receiver.err();
    EXPECT_TRUE(receiver.running());

    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
    EXPECT_EQ(read_file(settings_file(session)), kSettingsWritten);
}

TEST_F(RealWindowTest, InTheTrayAQuitBeforeAnyShowSavesAndEndsWithStatusZero) {
    DesktopSession session({});  // no display: a window would fail loudly
    write_short_settings(session);
    Child receiver(receiver_argv("--tray"), session.child_options());
    ASSERT_TRUE(eventually([] { return udp_port_bound(45334); })) << receiver.err();
    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
    EXPECT_EQ(read_file(settings_file(session)), kSettingsWritten);
    EXPECT_EQ(receiver.err().find("could not open"), std::string::npos) << receiver.err();
}

// ImGui's buttons are its translucent blue over what lies beneath.
bool near(Rgb8 c, Rgb8 want) {
    return std::abs(c.r - want.r) <= 1 && std::abs(c.g - want.g) <= 1 && std::abs(c.b - want.b) <= 1;
}

// The footer's "Quit Velmaron": the only button drawn straight on the dark panel.
std::optional<std::pair<int, int>> quit_button_centre(const Image& image) {
    constexpr Rgb8 kButtonOnDarkPanel{39, 73, 113};
    std::optional<Box> button = image.bounding_box([&](Rgb8 c) { return near(c, kButtonOnDarkPanel); });
    if (!button || button->width() < 40 || button->height() < 15) return std::nullopt;
    return button->centre();
}

// The Quit button's centre once the window draws it; none on time-out.
std::optional<std::pair<int, int>> wait_for_quit_button(const DesktopSession& session, const std::string& id) {
    std::optional<std::pair<int, int>> button;
    if (!wait_for_image(session, id, [&](const Image& image) { return (button = quit_button_centre(image)).has_value(); })) {
        return std::nullopt;
    }
    return button;
}

TEST_F(RealWindowTest, ASettingChangedJustBeforeTheWindowClosesIsStoredAsItCloses) {
    DesktopSession session({.display = true, .window_manager = true});
    write_short_settings(session);
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    std::optional<Box> slider;
    // The Mic boost slider: the only one shown while Advanced is closed.
    ASSERT_TRUE(wait_for_image(session, id, [&](const Image& image) { return (slider = dark_slider_rail(image)).has_value(); }))
        << "no Mic boost slider";

    // Mic boost to its top, and the window closed a few frames later, well within the quiet
    // time after which a change is stored anyway.
    click(session, id, {slider->x1 - 2, slider->centre().second});
    session.run({"sleep", "0.15"});
    session.run({"wmctrl", "-c", "Velmaron"});
    EXPECT_TRUE(eventually([&] { return read_file(settings_file(session)) == "gain=10\nprefill_ms=100\ndevice=\n"; }))
        << read_file(settings_file(session));
    EXPECT_TRUE(velmaron_windows(session).empty());
    EXPECT_TRUE(receiver.running());
    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
}

TEST_F(RealWindowTest, TheQuitButtonClosesTheWindowSavesAndEndsWithStatusZero) {
    DesktopSession session({.display = true, .window_manager = true});
    write_short_settings(session);
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    const std::optional<std::pair<int, int>> button = wait_for_quit_button(session, id);
    ASSERT_TRUE(button) << "no Quit button";
    click(session, id, *button);
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
    EXPECT_EQ(read_file(settings_file(session)), kSettingsWritten);
}

// Two numbers after the labels in a tool's output, e.g. "Absolute upper-left X:" and "...Y:".
std::optional<std::pair<int, int>> two_numbers(const std::string& text, const std::string& x_label,
                                               const std::string& y_label) {
    const size_t x_at = text.find(x_label), y_at = text.find(y_label);
    if (x_at == std::string::npos || y_at == std::string::npos) return std::nullopt;
    return std::pair{std::atoi(text.c_str() + x_at + x_label.size()), std::atoi(text.c_str() + y_at + y_label.size())};
}

// Where the window's inside begins on the screen.
std::optional<std::pair<int, int>> window_origin(const DesktopSession& session, const std::string& id) {
    return two_numbers(session.run({"xwininfo", "-id", id}), "Absolute upper-left X:", "Absolute upper-left Y:");
}

// Where the pointer is on the screen.
std::optional<std::pair<int, int>> pointer_on_screen(const DesktopSession& session) {
    return two_numbers(session.run({"xdotool", "getmouselocation", "--shell"}), "X=", "Y=");
}

// The window moves away from under a pointer resting on "Quit Velmaron", as a keyboard move or
// tiling moves it: the pointer does not move, so no motion reaches the window. The button is
// then drawn as it is without the pointer, and a click on the empty page beneath it does
// nothing; a click on the button itself still quits.
TEST_F(RealWindowTest, AfterTheWindowMovedUnderAStillPointerHoverAndClicksFollowWhereThePointerIsNow) {
    DesktopSession session({.display = true, .window_manager = true});
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    const std::optional<std::pair<int, int>> button = wait_for_quit_button(session, id);
    ASSERT_TRUE(button) << "no Quit button";
    const auto [width, height] = inner_size(session, id);
    const std::optional<std::pair<int, int>> origin = window_origin(session, id);
    ASSERT_TRUE(origin);

    // Hovered: the button no longer shows its resting blue.
    session.run({"xdotool", "mousemove", "--window", id, std::to_string(button->first), std::to_string(button->second)});
    ASSERT_TRUE(wait_for_image(session, id, [](const Image& image) { return !quit_button_centre(image); }, 10s))
        << "the Quit button is not drawn hovered";

    // Up by half the space under the button: the pointer is over the empty page below it.
    const int shift = (height - button->second) / 2;
    ASSERT_GT(shift, 30) << "no room under the Quit button";
    session.run({"xdotool", "windowmove", "--sync", id, std::to_string(origin->first),
                 std::to_string(origin->second - shift)});
    ASSERT_TRUE(eventually([&] { return window_origin(session, id) == std::pair{origin->first, origin->second - shift}; }))
        << "the window did not move";
    const std::optional<std::pair<int, int>> pointer = pointer_on_screen(session);
    ASSERT_TRUE(pointer);
    const int pointer_y = pointer->second - (origin->second - shift);
    ASSERT_EQ(pointer->first - origin->first, button->first);
    ASSERT_TRUE(pointer_y > button->second + 20 && pointer_y < height) << pointer_y << " of " << height;
    ASSERT_LT(button->first, width);

    EXPECT_TRUE(wait_for_image(session, id, [](const Image& image) { return quit_button_centre(image).has_value(); }, 10s))
        << "the Quit button is still drawn hovered";

    session.run({"xdotool", "click", "1"});
    session.run({"sleep", "3"});
    EXPECT_TRUE(receiver.running()) << "a click on the empty page quit";
    if (!receiver.running()) return;

    click(session, id, *button);
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
}

TEST_F(RealWindowTest, TakeoverReplacesTheProcessWhichThenOwnsBothPorts) {
    StubCommands stubs;
    stubs.add("systemctl");  // every call succeeds: the background service is active and enabled
    DesktopSession session({.display = true, .window_manager = true});
    ChildOptions options = session.child_options();
    options.env["PATH"] = stubs.bin_dir() + ":" + std::getenv("PATH");

    UniqueFd held = hold_audio_port();
    Child receiver(receiver_argv("--gui"), options);
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    ASSERT_TRUE(receiver.wait_err("is held by the background service")) << receiver.err();

    std::optional<std::pair<int, int>> button;
    ASSERT_TRUE(wait_for_image(session, id, [&](const Image& image) {
        return (button = notice_button_centre(image)).has_value();
    })) << "no button in a notice";

    // The service lets go of the port as it stops; then "Use this window instead".
    held.reset();
    click(session, id, *button);

    const pid_t pid = receiver.pid();
    EXPECT_TRUE(eventually([&] {
        return cmdline_of(pid).size() == 2 && process_owns_udp_port(pid, 45333) && process_owns_udp_port(pid, 45334);
    })) << receiver.err();
    const std::vector<std::string> args = cmdline_of(pid);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(std::filesystem::canonical(args[0]), std::filesystem::canonical(VELMARON_RECEIVER));
    EXPECT_EQ(args[1], "--gui");
    EXPECT_TRUE(eventually([&] { return velmaron_windows(session).size() == 1; }));

    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
}

}  // namespace
}  // namespace velmaron::testing
