/*
 * Draws the status card from top to bottom: a dot and title in one row, the detail in weak text,
 * the level bar, and the store links while the state is Waiting. Everything is drawn from the
 * arguments on each call. A clicked link only leaves its address in the caller's requests.
 */
#include "ui/page/status_card.hpp"

#include "ui/page/links.hpp"
#include "ui/page/page_widgets.hpp"

#include <imgui.h>

namespace velmaron {
namespace {

constexpr float kBarHeight = 10.0f;
constexpr float kBarRounding = 5.0f;

void draw_status_row(const std::string& title, Rgb colour) {
    // Pushed before the dot, which centres itself on the current text line: under the smaller body
    // font it would sit too high beside the title.
    FontScope font(FontFamily::Proportional, kStatusTitleSize);
    dot(14.0f, 6.0f, colour);
    ImGui::SameLine();
    strong_label(title, kStatusTitleSize);
}

void draw_level_bar(float meter, PhoneState state) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = available_width();
    // Reserves the bar's place in the layout, since draw-list rectangles do not move the cursor;
    // `min` is read first because this call moves it.
    ImGui::Dummy(ImVec2(width, kBarHeight));
    const float bar_width = ImGui::GetItemRectSize().x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 background = to_u32(level_bar_background(in_dark_theme()));
    draw->AddRectFilled(min, ImVec2(min.x + bar_width, min.y + kBarHeight), background, kBarRounding);
    // Without a fill only the background shows.
    if (std::optional<MeterFill> fill = meter_fill(state, meter, bar_width)) {
        draw->AddRectFilled(min, ImVec2(min.x + fill->width, min.y + kBarHeight), to_u32(fill->colour),
                            kBarRounding);
    }
}

void draw_store_links(PageRequests& requests) {
    weak_label("No phone app yet?");
    wrapped_same_line(ImGui::CalcTextSize("App Store").x);
    if (hyperlink("App Store", "app_store")) requests.open_url = std::string(kAppStoreUrl);
    wrapped_same_line(ImGui::CalcTextSize("\u00b7").x);
    weak_label("\u00b7");
    wrapped_same_line(ImGui::CalcTextSize("Google Play").x);
    if (hyperlink("Google Play", "google_play")) requests.open_url = std::string(kGooglePlayUrl);
}

}  // namespace

void draw_status_card(std::string title, std::string detail, Rgb colour, float meter, PhoneState state,
                      PageRequests& requests) {
    draw_status_row(title, colour);
    weak_label(detail);
    vertical_space(2.0f);
    draw_level_bar(meter, state);
    if (state == PhoneState::Waiting) {
        vertical_space(2.0f);
        draw_store_links(requests);
    }
}

}  // namespace velmaron
