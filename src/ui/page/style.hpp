#pragma once
// The program's look: ImGui's dark or light style with the program's spacing, accents, weak
// text and rounding on top (window_style, which the window hands to the shell), the text sizes
// the fonts are loaded at, the sliders' measures, and every colour the window paints itself
// (panel, cards, notices, the status dot and the level bar, slider and text field). The layout's
// own spacing (the gaps between cards, the logo's box) stays with the code that lays it out.

#include <imgui.h>

#include <cstdint>

namespace velmaron {

// An opaque colour, as the page's rules pick it.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The colours that say something: the phone's state (the status dot and the level bar), an
// application using the source, an error.
inline constexpr Rgb kGreen{46, 170, 90};
inline constexpr Rgb kGrey{150, 150, 150};
inline constexpr Rgb kAmber{222, 150, 30};
inline constexpr Rgb kRed{214, 72, 64};

// Opaque colour from 0–255 components.
inline ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
ImU32 to_u32(Rgb colour);

// The text sizes the page uses; the window has the fonts loaded at each of them.
inline constexpr float kSmallTextSize = 12.0f;
inline constexpr float kMonoTextSize = 14.0f;
inline constexpr float kBodyTextSize = 14.5f;
inline constexpr float kSectionTitleSize = 16.0f;
inline constexpr float kStatusTitleSize = 17.0f;
inline constexpr float kHeadingTextSize = 22.0f;
inline constexpr float kUiFontSizes[] = {kSmallTextSize,    kMonoTextSize,    kBodyTextSize,
                                         kSectionTitleSize, kStatusTitleSize, kHeadingTextSize};

// ImGui's style for the dark or the light theme, before the program's look is applied on top.
ImGuiStyle theme_base_style(bool dark);
// Changes the style in place; `dark` chooses the accent and weak-text colours (ImGui 1.86's
// style carries no theme flag). The style is expected to start as ImGui's dark or light one.
void apply_ui_style(ImGuiStyle& style, bool dark);
// The window's whole style for one theme: the base with the program's look on top.
ImGuiStyle window_style(bool dark);

// Whether the style is a dark one: its window background is darker than mid-grey. The theme
// is chosen once per frame, by the style the shell sets; the page reads it back from there.
bool style_is_dark(const ImGuiStyle& style);
// Whether the frame being drawn is in the dark theme.
bool in_dark_theme();

// The accent colours of one theme.
struct ThemeAccents {
    ImVec4 selection;  // selected text, the filled part of slider rails
    ImVec4 link;
    ImVec4 weak_text;
};
ThemeAccents theme_accents(bool dark);

// The whole window's background, under the page.
ImVec4 panel_fill(bool dark);

// The colour of text-entry fields: near-black in the dark theme, white in the light one.
ImVec4 text_field_fill(bool dark);

// The outline of a text field while something is typed into it.
inline constexpr float kSelectionStrokeWidth = 1.5f;
inline const ImVec4 kSelectionStrokeColour{1.0f, 1.0f, 1.0f, 1.0f};

// A filled, optionally outlined area around content (page_widgets.hpp: Frame).
struct FrameLook {
    ImVec2 inner_margin;
    float rounding;
    ImVec4 fill;
    bool stroke = false;
    ImVec4 stroke_colour{};
    bool full_width = true;  // false: as wide as the content
};
FrameLook notice_frame_look(bool dark);
FrameLook card_look(bool dark);
// The frame of the source's name: a text field's colour, as wide as the name.
FrameLook name_field_look(bool dark);

// The level bar's background; its filled part takes a colour that says something.
Rgb level_bar_background(bool dark);

// A slider: a rail whose part before the handle is filled in the selection colour, a round
// handle (a light disc in a dark ring, so that one of the two stands out against the fill
// and the other against the rest of the rail in either theme), and the value box beside it.
inline constexpr float kSliderLength = 220.0f;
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

}  // namespace velmaron
