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

// The colour of text-entry fields: near-black in the dark theme, white in the light one.
ImVec4 text_field_fill(bool dark);

// The outline of a text field while something is typed into it.
inline constexpr float kSelectionStrokeWidth = 1.5f;
inline const ImVec4 kSelectionStrokeColour{1.0f, 1.0f, 1.0f, 1.0f};

// A slider: a rail whose part before the handle is filled in the selection colour, a round
// handle (a light disc in a dark ring, so that one of the two stands out against the fill
// and the other against the rest of the rail in either theme), and the value box beside it.
inline constexpr float kSliderRailHeight = 8.0f;
inline constexpr float kSliderHandleRadius = 8.0f;
inline constexpr float kSliderHandleRing = 2.0f;
struct SliderLook {
    ImVec4 rail;
    ImVec4 fill;
    ImVec4 handle;
    ImVec4 handle_ring;
    ImVec4 box_fill;
    ImVec4 box_stroke;
};
SliderLook slider_look(bool dark);

// The contrast ratio of two opaque colours, 1 to 21, as accessibility guidelines measure it.
float contrast_ratio(const ImVec4& a, const ImVec4& b);

// Changes the style in place; `dark` chooses the accent and weak-text colours (ImGui 1.86's
// style carries no theme flag). The style is expected to start as ImGui's dark or light one.
void apply_ui_style(ImGuiStyle& style, bool dark);

// Whether the style is a dark one: its window background is darker than mid-grey.
bool style_is_dark(const ImGuiStyle& style);

// Opaque colour from 0–255 components.
inline ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

}  // namespace velmaron
