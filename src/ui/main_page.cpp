/*
 * Draws the whole page from the window object and the shared state, top to bottom, and acts on
 * clicks while it draws. A quit raises the shared flag and closes the window through the page
 * hooks. A click on a notice's button is only remembered until the notices are drawn; then the
 * takeover runs, and its result feeds the sign-in checkbox further down in the same frame. The
 * sections get references into the same state, so the drawing order decides which of them see a
 * change in this frame.
 */
#include "ui/main_page.hpp"

#include "common/product.hpp"
#include "desktop/desktop_files.hpp"
#include "desktop/takeover.hpp"
#include "ui/advanced_section.hpp"
#include "ui/apps_section.hpp"
#include "ui/links.hpp"
#include "ui/page_rules.hpp"
#include "ui/page_widgets.hpp"
#include "ui/status_card.hpp"
#include "ui/style.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmaron {
namespace {

constexpr float kLogoBox = 44.0f;

void draw_header_title() {
    vertical_space(1.0f);
    strong_label("Velmaron", kHeadingTextSize);
    weak_label("Your phone as a wireless microphone");
}

void draw_header(const AppState& app) {
    const ImVec2 start = ImGui::GetCursorPos();
    if (app.logo && app.logo->width() > 0 && app.logo->height() > 0) {
        // The smaller ratio fits both sides into the box and keeps the proportions: 128 × 64 gives
        // min(0.34, 0.69), so it is drawn 44 × 22. The size check above keeps the divisions away
        // from zero.
        const float scale = std::min(kLogoBox / static_cast<float>(app.logo->width()),
                                     kLogoBox / static_cast<float>(app.logo->height()));
        const ImVec2 size(app.logo->width() * scale, app.logo->height() * scale);
        ImGui::Image(app.logo->id(), size);
    } else {
        // Without a logo an empty box of the same size holds its place, so the title does not
        // move.
        ImGui::Dummy(ImVec2(kLogoBox, kLogoBox));
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(start.y);
    // In a group the second line starts under the first; without it, it would return to the left
    // margin below the logo.
    ImGui::BeginGroup();
    draw_header_title();
    ImGui::EndGroup();
}

// The button and the link under a notice, wrapping as the width requires. True when the
// button was clicked.
bool draw_notice_actions(const Notice& notice, size_t index) {
    bool clicked = false;
    if (notice.button) {
        // The index keeps the buttons of two notices apart when their captions are equal; ImGui
        // derives an ID from the caption.
        ImGui::PushID(static_cast<int>(index));
        clicked = ImGui::Button(notice.button->c_str());
        ImGui::PopID();
        note_item("notice_button", *notice.button);
    }
    if (notice.link) {
        // Only a link that follows a button tries to share its line; a link alone already starts
        // on a new one.
        if (notice.button) wrapped_same_line(ImGui::CalcTextSize(notice.link->label.c_str()).x);
        hyperlink(notice.link->label, notice.link->url, "notice_link");
    }
    return clicked;
}

// A click on the notice's button sets `take_over`.
void draw_notice(const Notice& notice, size_t index, bool& take_over) {
    label(notice.text);
    // The flag is set and never cleared here, so a click in one notice survives the drawing of the
    // later ones.
    if ((notice.button || notice.link) && draw_notice_actions(notice, index)) take_over = true;
}

// At the right end of the row.
void draw_quit_button(DesktopState& shared) {
    const char* quit = "Quit Velmaron";
    // The position must be known before the button is drawn, so its width is worked out as ImGui
    // does it: the caption plus the frame padding on both sides. A caption of 100 with padding 8
    // needs 116.
    const float button_width = ImGui::CalcTextSize(quit).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    const float x = ImGui::GetCursorPosX() + available_width() - button_width;
    // In a row too narrow for the button the cursor stays where it is; moving it left would draw
    // over the version text.
    if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
    const bool clicked = ImGui::Button(quit);
    note_item("quit", quit);
    if (clicked) {
        // Raised before the close is asked for, so that whoever handles the closing already finds
        // the flag set.
        shared.quit_requested = true;
        page_hooks().close_window();
    }
}

void draw_footer(DesktopState& shared) {
    ImGui::AlignTextToFramePadding();
    hyperlink("Setup guide", kSetupGuideUrl, "setup_guide");
    ImGui::SameLine();
    {
        // The small font ends with this block, before the Quit button is measured and drawn in the
        // normal one.
        FontScope font(FontFamily::Proportional, kSmallTextSize);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
        const std::string version = fmt::format("v{}", kVersion);
        ImGui::TextUnformatted(version.c_str());
        ImGui::PopStyleColor();
        note_item("version", version);
    }
    ImGui::SameLine();
    draw_quit_button(shared);
}

// Closed whenever the window opens: ImGui keeps the state in its context, which is made anew
// at every opening, and stores nothing.
bool draw_advanced_header(float column_right) {
    // ImGui stretches a framed header to the window's work area; hold it to the column.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float work_right = window->WorkRect.Max.x;
    // The work area is only ever narrowed, and the old edge is put back right after the header;
    // otherwise the later items of the window would be laid out to the narrower width.
    window->WorkRect.Max.x = std::min(work_right, column_right);
    const bool open = ImGui::CollapsingHeader("Advanced");
    window->WorkRect.Max.x = work_right;
    return open;
}

PhoneState phone_state(const AppState& app, const DesktopState& shared) {
    // The packet data comes from the window object, while the mute flag is loaded live and the
    // time is asked for here.
    return phone_state_at(app.packets_changed_at, app.last_packets, shared.stats->muted.load(), page_now());
}

}  // namespace

void draw_main_page(AppState& app, float column_width) {
    DesktopState& shared = *app.shared;
    const bool dark = page_is_dark();
    const float start_x = ImGui::GetCursorPosX();
    const float column_right = ImGui::GetCursorScreenPos().x + column_width;
    AreaScope column(column_right);

    draw_header(app);
    vertical_space(8.0f);

    const std::vector<Notice> notices =
        page_notices(notices_snapshot(shared), audio_error_text(*shared.source.audio_error));
    // One flag for all notices, so the takeover is started at most once per frame.
    bool take_over = false;
    for (size_t i = 0; i < notices.size(); ++i) {
        {
            Frame frame(notice_frame_look(dark));
            draw_notice(notices[i], i, take_over);
        }
        vertical_space(4.0f);
    }
    // Runs after the loop, when no notice frame is open any more, and before the General card,
    // which then shows the new sign-in state.
    if (take_over) app.autostart = take_over_background_service(shared, page_hooks().replace_process);

    const PhoneState state = phone_state(app, shared);
    // The sender is only shown while receiving: its lock is not taken otherwise.
    StatusText status = status_text(state, shared.advertised_name,
                                    state == PhoneState::Receiving ? shared.stats->last_sender() : std::nullopt);
    {
        Frame card(card_look(dark));
        // The texts are moved out, so status must not be read for them after this call.
        draw_status_card(std::move(status.title), std::move(status.detail), status.colour, app.meter, state);
    }
    vertical_space(4.0f);
    {
        Frame card(card_look(dark));
        draw_apps_section(shared, app.mic_boost, app.dirty_since, app.copied_at);
    }
    vertical_space(4.0f);
    {
        Frame card(card_look(dark));
        draw_general_section(shared, app.autostart, app.autostart_error);
    }
    vertical_space(4.0f);

    const bool advanced_open = draw_advanced_header(column_right);
    note_item("advanced", advanced_open ? "open" : "closed");
    if (advanced_open) draw_advanced_section(app);
    vertical_space(6.0f);
    draw_footer(shared);

    // The page is at least as wide as its column.
    ImGui::SetCursorPosX(start_x);
    // An item without height claims the width. Starting at start_x, it ends exactly at
    // column_right.
    ImGui::Dummy(ImVec2(column_width, 0.0f));
}

}  // namespace velmaron
