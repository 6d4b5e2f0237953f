#pragma once
// The program's look: spacing, widget sizes, accent colours and rounding, applied on top of
// ImGui's own dark or light style. Text sizes live in the font registry (fonts.hpp) and the
// named text colours below.

#include <imgui.h>

namespace velmaron {

// Changes the style in place. `dark` chooses the accent and weak-text colours; everything
// else is the same for both themes. The style is expected to start as ImGui's StyleColorsDark
// or StyleColorsLight.
void apply_ui_style(ImGuiStyle& style, bool dark);

}  // namespace velmaron
