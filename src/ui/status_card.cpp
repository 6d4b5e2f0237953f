/*
 * Draws the card top-down with ImGui: a dot and title, the detail text, a level bar, and store
 * links while the state is Waiting. Nothing is kept between frames, and ImGui's cursor carries the
 * layout from one helper to the next, so call order is screen order.
 */
#include "ui/status_card.hpp"

#include "ui/links.hpp"
#include "ui/page_widgets.hpp"
#include "ui/style.hpp"

#include <imgui.h>

namespace velmaron {
namespace {

constexpr float kBarHeight = 10.0f;
constexpr float kBarRounding = 5.0f;

void draw_status_row(const std::string& title, Rgb colour) {
    FontScope font(FontFamily::Proportional, kStatusTitleSize);
    dot(14.0f, 6.0f, colour);
    ImGui::SameLine();
    strong_label(title, kStatusTitleSize);
}

void draw_level_bar(float meter, PhoneState state) {
    // Taken before Dummy moves the cursor on; both rectangles start at this corner.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = available_width();
    // Draw-list shapes take up no layout space, so Dummy reserves the bar's.
    ImGui::Dummy(ImVec2(width, kBarHeight));
    const float bar_width = ImGui::GetItemRectSize().x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const Rgb background = page_is_dark() ? Rgb{55, 55, 55} : Rgb{230, 230, 230};
    draw->AddRectFilled(min, ImVec2(min.x + bar_width, min.y + kBarHeight), to_u32(background), kBarRounding);
    // Drawn second to lie over the background; without a fill, only the background shows.
    if (std::optional<MeterFill> fill = meter_fill(state, meter, bar_width)) {
        draw->AddRectFilled(min, ImVec2(min.x + fill->width, min.y + kBarHeight), to_u32(fill->colour),
                            kBarRounding);
    }
}

void draw_store_links() {
    weak_label("No phone app yet?");
    // Measures the text drawn next, so a changed label must change in both calls.
    wrapped_same_line(ImGui::CalcTextSize("App Store").x);
    hyperlink("App Store", kAppStoreUrl, "app_store");
    wrapped_same_line(ImGui::CalcTextSize("\u00b7").x);
    weak_label("\u00b7");
    wrapped_same_line(ImGui::CalcTextSize("Google Play").x);
    hyperlink("Google Play", kGooglePlayUrl, "google_play");
}

}  // namespace

void draw_status_card(std::string title, std::string detail, Rgb colour, float meter, PhoneState state) {
    draw_status_row(title, colour);
    weak_label(detail);
    vertical_space(2.0f);
    draw_level_bar(meter, state);
    if (state == PhoneState::Waiting) {
        vertical_space(2.0f);
        draw_store_links();
    }
}

}  // namespace velmaron
