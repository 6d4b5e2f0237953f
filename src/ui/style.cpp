#include "ui/style.hpp"

#include <algorithm>
#include <cmath>

namespace velmaron {

ThemeAccents theme_accents(bool dark) {
    if (dark) return {rgb(64, 170, 214), rgb(64, 170, 214), rgb(160, 160, 160)};
    return {rgb(18, 124, 168), rgb(18, 124, 168), rgb(100, 100, 100)};
}

ImVec4 text_field_fill(bool dark) { return dark ? rgb(10, 10, 10) : rgb(255, 255, 255); }

SliderLook slider_look(bool dark) {
    const ImVec4 selection = theme_accents(dark).selection;
    // The box's outline is the rail's grey.
    const ImVec4 rail = dark ? rgb(80, 80, 80) : rgb(208, 208, 208);
    const ImVec4 ring = dark ? rgb(22, 22, 22) : rgb(80, 80, 80);
    return {rail, selection, rgb(255, 255, 255), ring, text_field_fill(dark), rail};
}

namespace {

float relative_luminance(const ImVec4& c) {
    const auto linear = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    return 0.2126f * linear(c.x) + 0.7152f * linear(c.y) + 0.0722f * linear(c.z);
}

}  // namespace

float contrast_ratio(const ImVec4& a, const ImVec4& b) {
    const float la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

void apply_ui_style(ImGuiStyle& style, bool dark) {
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    // Buttons, sliders and the checkbox take their height from the frame padding: with the
    // 14.5-point body text, 5 above and below gives the 24-point minimum widget height.
    style.FramePadding = ImVec2(12.0f, 5.0f);

    const ThemeAccents accents = theme_accents(dark);
    style.Colors[ImGuiCol_TextSelectedBg] = accents.selection;
    // ImGui's outline of the focused widget; its width is ImGui's own.
    style.Colors[ImGuiCol_NavHighlight] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    style.Colors[ImGuiCol_TextDisabled] = accents.weak_text;

    style.FrameRounding = 6.0f;
}

bool style_is_dark(const ImGuiStyle& style) {
    const ImVec4& bg = style.Colors[ImGuiCol_WindowBg];
    return 0.299f * bg.x + 0.587f * bg.y + 0.114f * bg.z < 0.5f;
}

}  // namespace velmaron
