#pragma once
// The window's one page: header, notices, status card, the apps, General and Advanced
// sections, footer. Drawn anew on every frame from the shared state.

#include "ui/page/app_state.hpp"
#include "ui/page/page_requests.hpp"

namespace velmaron {

// Draws the page into ImGui's current window, at least column_width wide, at the frame's time
// app.now. Called once per frame by the window's update, inside its scroll area and centred
// column; returns what the page asks the frame loop to do.
PageRequests draw_main_page(AppState& app, float column_width);

}  // namespace velmaron
