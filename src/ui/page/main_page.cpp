/*
 * Draws the page from the window object and gathers the clicks that reach beyond it in one
 * PageRequests, which it returns. The drawing helpers fill that object by reference, so quitting,
 * the takeover, links and the sign-in switch happen only after the last item is drawn. The sliders
 * are the exception and change the shared settings directly. Receiver facts come from the readings
 * in app.receiver, so the status card and the statistics agree within a frame.
 */
#include "ui/page/main_page.hpp"

#include "common/product.hpp"
#include "ui/page/advanced_section.hpp"
#include "ui/page/apps_section.hpp"
#include "ui/page/links.hpp"
#include "ui/page/page_rules.hpp"
#include "ui/page/page_widgets.hpp"
#include "ui/page/status_card.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace velmaron {
namespace {

constexpr float kLogoBox = 44.0f;
constexpr float kHeaderArrowGap = 6.0f;  // between the Advanced header's arrow and its label

void draw_header_title() {
    vertical_space(1.0f);
    strong_label("Velmaron", kHeadingTextSize);
    weak_label("Your phone as a wireless microphone");
}

void draw_header(const AppState& app) {
    const ImVec2 start = ImGui::GetCursorPos();
    if (app.logo && app.logo->width() > 0 && app.logo->height() > 0) {
        // One factor for both sides keeps the proportions, and the smaller one makes the longer
        // side fit: 64 × 128 gives min(0.69, 0.34) and is drawn 22 × 44.
        const float scale = std::min(kLogoBox / static_cast<float>(app.logo->width()),
                                     kLogoBox / static_cast<float>(app.logo->height()));
        const ImVec2 size(app.logo->width() * scale, app.logo->height() * scale);
        ImGui::Image(app.logo->id(), size);
    } else {
        ImGui::Dummy(ImVec2(kLogoBox, kLogoBox));
    }
    ImGui::SameLine();
    // Brings the title level with the top of the logo; its own small space then comes on top of
    // that.
    ImGui::SetCursorPosY(start.y);
    // The group holds the left edge of both title lines beside the logo.
    ImGui::BeginGroup();
    draw_header_title();
    ImGui::EndGroup();
}

// The button and the link under a notice, wrapping as the width requires. The button (there
// is one: the takeover's) asks for the takeover, the link for its address.
void draw_notice_actions(const Notice& notice, size_t index, PageRequests& requests) {
    if (notice.button) {
        // Two notices may carry the same caption, and ImGui would then give both buttons one ID;
        // the index separates them.
        ImGui::PushID(static_cast<int>(index));
        if (ImGui::Button(notice.button->c_str())) requests.take_over = true;
        ImGui::PopID();
        note_item("notice_button", *notice.button);
    }
    if (notice.link) {
        // The label's width decides whether the link still fits beside the button or goes to the
        // next line.
        if (notice.button) wrapped_same_line(ImGui::CalcTextSize(notice.link->label.c_str()).x);
        if (hyperlink(notice.link->label, "notice_link")) requests.open_url = notice.link->url;
    }
}

void draw_notice(const Notice& notice, size_t index, PageRequests& requests) {
    label(notice.text);
    if (notice.button || notice.link) draw_notice_actions(notice, index, requests);
}

// At the right end of the row.
void draw_quit_button(PageRequests& requests) {
    const char* quit = "Quit Velmaron";
    const float button_width = ImGui::CalcTextSize(quit).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    // Right end of the row minus the button: with the cursor at 200, 300 available and a width of
    // 116, the button starts at 384.
    const float x = ImGui::GetCursorPosX() + available_width() - button_width;
    if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
    const bool clicked = ImGui::Button(quit);
    note_item("quit", quit);
    // Only noted, so the footer and the rest of the frame are still drawn in full.
    if (clicked) requests.quit = true;
}

void draw_footer(PageRequests& requests) {
    ImGui::AlignTextToFramePadding();
    if (hyperlink("Setup guide", "setup_guide")) requests.open_url = std::string(kSetupGuideUrl);
    ImGui::SameLine();
    {
        // Small font and dimmed colour are both undone before the block ends; a colour left pushed
        // would tint everything after it.
        FontScope font(FontFamily::Proportional, kSmallTextSize);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
        const std::string version = fmt::format("v{}", kVersion);
        ImGui::TextUnformatted(version.c_str());
        ImGui::PopStyleColor();
        note_item("version", version);
    }
    ImGui::SameLine();
    draw_quit_button(requests);
}

// A disclosure header that sits with the page: the arrow at the cards' left edge, the label
// beside it in strong button text, no bar behind them. Closed whenever the window opens: its
// state lives in ImGui's context, made anew at every opening, and is stored nowhere.
bool draw_advanced_header() {
    const char* label = "Advanced";
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // InvisibleButton below makes its ID from the same label in the same ID scope, so the stored
    // flag and the button belong together. Before the first click nothing is stored, and the
    // default false means closed.
    const ImGuiID id = ImGui::GetID(label);
    bool open = storage->GetBool(id, false);

    const float font = ImGui::GetFontSize();
    // Rounded so that the arrow's side is a whole, even number: a font size of 16 gives 5.12, so
    // half is 5 and the side 10.
    const float half = std::round(font * 0.32f);  // half the arrow's side
    // Taken before the button, which moves the cursor on; the arrow and label are drawn from this
    // point.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The click area covers arrow, gap and label. With half 5 and a label 60 wide it is 10 + 6 +
    // 60 = 76.
    const ImVec2 size(2.0f * half + kHeaderArrowGap + ImGui::CalcTextSize(label).x, ImGui::GetFrameHeight());
    if (ImGui::InvisibleButton(label, size)) {
        // The local flag is flipped along with the stored one, so arrow and section change in the
        // very frame of the click.
        open = !open;
        storage->SetBool(id, open);
    }
    // Asks about the last item, so it must stay directly behind the button.
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    const float middle = at.y + size.y * 0.5f;
    const float x = at.x;
    if (open) {  // pointing down
        // 0.866 is half of √3, which makes the triangle equilateral: with half 5 the side is 10,
        // and the height runs from 4.33 above the middle to 4.33 below.
        const float h = half * 0.866f;
        draw->AddTriangleFilled(ImVec2(x, middle - h), ImVec2(x + 2.0f * half, middle - h),
                                ImVec2(x + half, middle + h), colour);
    } else {  // pointing right
        // The same triangle turned: its base stands on the left edge and its tip is 1.732 · 5 =
        // 8.66 to the right.
        draw->AddTriangleFilled(ImVec2(x, middle - half), ImVec2(x + 1.732f * half, middle),
                                ImVec2(x, middle + half), colour);
    }
    // Placed by the full side of 2 · half in both states, so the label does not shift when the
    // arrow turns.
    draw->AddText(ImVec2(x + 2.0f * half + kHeaderArrowGap, middle - font * 0.5f), colour, label);
    return open;
}

PhoneState phone_state(const AppState& app) {
    // Uses the frame's stored time and readings, which advance_frame must have set before the page
    // is drawn.
    return phone_state_at(app.packets_changed_at, app.last_packets, app.receiver.muted, app.now);
}

}  // namespace

PageRequests draw_main_page(AppState& app, float column_width) {
    DesktopState& shared = *app.shared;
    const bool dark = in_dark_theme();
    // Starts empty in every frame, so a click is requested once and not again in the next frame.
    PageRequests requests;
    const float start_x = ImGui::GetCursorPosX();
    const float column_right = ImGui::GetCursorScreenPos().x + column_width;
    AreaScope column(column_right);

    draw_header(app);
    vertical_space(8.0f);

    const std::vector<Notice> notices = page_notices(shared.notices, audio_error_text(*shared.source.audio_error));
    for (size_t i = 0; i < notices.size(); ++i) {
        {
            // The block closes the notice's frame before the space below it is added.
            Frame frame(notice_frame_look(dark));
            draw_notice(notices[i], i, requests);
        }
        vertical_space(4.0f);
    }

    const PhoneState state = phone_state(app);
    // The sender is only shown while receiving.
    StatusText status = status_text(state, shared.advertised_name,
                                    state == PhoneState::Receiving ? app.receiver.last_sender : std::nullopt);
    {
        Frame card(card_look(dark));
        // Title and detail are moved into the card and must not be read from status afterwards.
        draw_status_card(std::move(status.title), std::move(status.detail), status.colour, app.meter, state,
                         requests);
    }
    vertical_space(4.0f);
    {
        Frame card(card_look(dark));
        draw_apps_section(app);
    }
    vertical_space(4.0f);
    {
        Frame card(card_look(dark));
        // Shows the sign-in state as it was before this frame's clicks; a click here is only filed
        // in requests.
        draw_general_section(shared, app.autostart, app.autostart_error, requests);
    }
    vertical_space(4.0f);

    const bool advanced_open = draw_advanced_header();
    note_item("advanced", advanced_open ? "open" : "closed");
    if (advanced_open) draw_advanced_section(app);
    vertical_space(6.0f);
    draw_footer(requests);

    // The page is at least as wide as its column.
    ImGui::SetCursorPosX(start_x);
    // Zero height, full width: it makes the content reach column_right even when every row above
    // is shorter.
    ImGui::Dummy(ImVec2(column_width, 0.0f));
    return requests;
}

}  // namespace velmaron
