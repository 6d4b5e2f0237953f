#pragma once
// Driving the real program's window from a test: the audio port held as the background
// service would hold it, the notice's button found on a screenshot and clicked, and what a
// process was started with.

#include "support/audio_port.hpp"
#include "support/desktop_session.hpp"
#include "ui_window/x_window.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace velmaron::testing {

// The centre of the button in the notice frame (dark theme); none when no notice shows one.
std::optional<std::pair<int, int>> notice_button_centre(const Image& image);

// Moves the pointer there, lets the window see it hover, and clicks.
void click(const DesktopSession& session, const std::string& id, std::pair<int, int> at);

// The process's argument vector, from /proc.
std::vector<std::string> cmdline_of(pid_t pid);

}  // namespace velmaron::testing
