#pragma once
// The "Use it in your apps" card (which microphone to choose, whether an app records from it,
// Mic boost) and the "General" card (sign-in start, what closing the window does).

#include "ui/page/app_state.hpp"
#include "ui/page/page_requests.hpp"

#include <optional>
#include <string>

namespace velmaron {

void draw_apps_section(AppState& app);

// The sign-in checkbox shows `autostart`; a click that changes it asks the frame loop to
// switch sign-in start (requests.set_autostart), which then shows the state read afresh.
void draw_general_section(const DesktopState& shared, bool autostart, const std::optional<std::string>& autostart_error,
                          PageRequests& requests);

}  // namespace velmaron
