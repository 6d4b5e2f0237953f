#pragma once
// The "Use it in your apps" card (which microphone to choose, whether an app records from it,
// Mic boost) and the "General" card (sign-in start, what closing the window does).

#include "ui/page/app_state.hpp"

#include <optional>
#include <string>

namespace velmaron {

void draw_apps_section(AppState& app);

void draw_general_section(DesktopState& shared, bool& autostart, std::optional<std::string>& autostart_error);

}  // namespace velmaron
