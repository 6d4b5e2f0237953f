#pragma once
// The window's one page: header, notices, status card, the apps, General and Advanced
// sections, footer. Drawn anew on every frame from the shared state.

#include "ui/app_state.hpp"

namespace velmaron {

// Draws the page into ImGui's current window, at least column_width wide. Called once per
// frame by the window's update, inside its scroll area and centred column.
void draw_main_page(AppState& app, float column_width);

}  // namespace velmaron
