#pragma once
// The program's look on top of ImGui's own dark or light style: spacing, widget sizes,
// accent colours, weak text and rounding. What ImGuiStyle has no slot for (text sizes,
// slider length, link colour, frame styles) is kept here as well, so the page reads every
// visual value from this one place.

#include "ui/fonts.hpp"

#include <imgui.h>

namespace velmaron {

inline constexpr float kSliderLength = 220.0f;
inline constexpr float kMinWidgetHeight = 24.0f;

// The accent colours of one theme.
struct ThemeAccents {
    ImVec4 selection;  // selected text, the filled part of slider rails
    ImVec4 link;
    ImVec4 weak_text;
};
ThemeAccents theme_accents(bool dark);

// Changes the style in place; `dark` chooses the accent and weak-text colours (ImGui 1.86's
// style carries no theme flag). The style is expected to start as ImGui's dark or light one.
void apply_ui_style(ImGuiStyle& style, bool dark);

// Whether the style is a dark one: its window background is darker than mid-grey.
bool style_is_dark(const ImGuiStyle& style);

// Opaque colour from 0–255 components.
inline ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

}  // namespace velmaron
