#include "ui/page/style.hpp"

#include <algorithm>
#include <cmath>

namespace velmaron {

ImU32 to_u32(Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

ImGuiStyle theme_base_style(bool dark) {
    ImGuiStyle style;
    if (dark) {
        ImGui::StyleColorsDark(&style);
    } else {
        ImGui::StyleColorsLight(&style);
        // ImGui's light palette fills frames in pure white, which vanishes on the page's
        // white cards: the sign-in check box and the slider rails could not be seen at all.
        // A light grey keeps them visible; hovered and active keep ImGui's own tints.
        style.Colors[ImGuiCol_FrameBg] = ImVec4(0.86f, 0.86f, 0.86f, 1.0f);
    }
    return style;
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

ImGuiStyle window_style(bool dark) {
    ImGuiStyle style = theme_base_style(dark);
    apply_ui_style(style, dark);
    return style;
}

bool style_is_dark(const ImGuiStyle& style) {
    const ImVec4& bg = style.Colors[ImGuiCol_WindowBg];
    return 0.299f * bg.x + 0.587f * bg.y + 0.114f * bg.z < 0.5f;
}

bool in_dark_theme() { return style_is_dark(ImGui::GetStyle()); }

ThemeAccents theme_accents(bool dark) {
    if (dark) return {rgb(64, 170, 214), rgb(64, 170, 214), rgb(160, 160, 160)};
    return {rgb(18, 124, 168), rgb(18, 124, 168), rgb(100, 100, 100)};
}

ImVec4 panel_fill(bool dark) {
    return ImGui::ColorConvertU32ToFloat4(to_u32(dark ? Rgb{22, 22, 22} : Rgb{244, 244, 244}));
}

ImVec4 text_field_fill(bool dark) { return dark ? rgb(10, 10, 10) : rgb(255, 255, 255); }

FrameLook notice_frame_look(bool dark) {
    return {ImVec2(12.0f, 12.0f), 10.0f, dark ? rgb(60, 46, 20) : rgb(255, 244, 222), true,
            rgb(222, 150, 30)};
}

FrameLook card_look(bool dark) {
    return {ImVec2(14.0f, 14.0f), 12.0f, dark ? rgb(32, 32, 32) : rgb(255, 255, 255), true,
            dark ? rgb(50, 50, 50) : rgb(224, 224, 224)};
}

FrameLook name_field_look(bool dark) {
    FrameLook look{ImVec2(10.0f, 6.0f), 6.0f, text_field_fill(dark)};
    look.full_width = false;
    return look;
}

Rgb level_bar_background(bool dark) { return dark ? Rgb{55, 55, 55} : Rgb{230, 230, 230}; }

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

}  // namespace velmaron
