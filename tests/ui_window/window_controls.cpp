#include "ui_window/window_controls.hpp"

#include "support/child.hpp"

namespace velmaron::testing {
namespace {

// A notice's fill on the dark theme.
constexpr Rgb8 kDarkNoticeFill{60, 46, 20};

}  // namespace

// ImGui's buttons are its translucent blue over what lies beneath: the bluish pixels inside
// the notice's fill.
std::optional<std::pair<int, int>> notice_button_centre(const Image& image) {
    std::optional<Box> notice = image.bounding_box([](Rgb8 c) { return c == kDarkNoticeFill; });
    if (!notice) return std::nullopt;
    std::optional<Box> button = image.bounding_box([](Rgb8 c) { return c.b > c.r + 30 && c.b > 80; }, notice);
    if (!button || button->width() < 20 || button->height() < 10) return std::nullopt;
    return button->centre();
}

void click(const DesktopSession& session, const std::string& id, std::pair<int, int> at) {
    session.run({"xdotool", "mousemove", "--window", id, std::to_string(at.first), std::to_string(at.second), "sleep",
                 "0.3", "click", "1"});
}

std::vector<std::string> cmdline_of(pid_t pid) {
    const std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::string arg;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += c;
        }
    }
    return args;
}

}  // namespace velmaron::testing
