#include "ui/style.hpp"

namespace velmaron {

ThemeAccents theme_accents(bool dark) {
    if (dark) return {rgb(64, 170, 214), rgb(64, 170, 214), rgb(160, 160, 160)};
    return {rgb(18, 124, 168), rgb(18, 124, 168), rgb(100, 100, 100)};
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
