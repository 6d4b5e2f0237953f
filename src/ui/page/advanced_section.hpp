#pragma once
// The body of the "Advanced" header: the Buffer slider, the receive statistics and the name
// and port the phone uses. Drawn only while the header is open.

#include "ui/page/app_state.hpp"

namespace velmaron {

void draw_advanced_section(AppState& app);

}  // namespace velmaron
