/*
 * Draws two cards whose controls act in different ways. The boost slider and the copy button take
 * effect while drawing, on the shared state, the window object and the clipboard. The sign-in
 * checkbox only files a request, and its displayed state changes once the frame loop has carried
 * that out.
 */
#include "ui/page/apps_section.hpp"

#include "ui/page/page_rules.hpp"
#include "ui/page/page_widgets.hpp"

#include <imgui.h>

namespace velmaron {
namespace {

void draw_source_name_row(const std::string& display_name, MonoInstant now,
                          std::optional<MonoInstant>& copied_at) {
    {
        // The frame and the monospace font end with this block, so the button beside the name has
        // the normal look.
        Frame frame(name_field_look(in_dark_theme()));
        FontScope font(FontFamily::Monospace, kMonoTextSize);
        ImGui::TextUnformatted(display_name.c_str());
        note_item("source_name", display_name);
    }
    ImGui::SameLine();
    // One ID for both captions, so that the button keeps its state when the caption changes.
    const bool copied = copied_label_shown(copied_at, now);
    const bool clicked = ImGui::Button(copied ? "Copied###copy" : "Copy###copy");
    note_item("copy", copied ? "Copied" : "Copy");
    if (clicked) {
        ImGui::SetClipboardText(display_name.c_str());
        // The caption was chosen before the click was known, so "Copied" appears from the next
        // frame on.
        copied_at = now;
    }
}

void draw_usage_row(bool in_use) {
    dot(10.0f, 4.0f, in_use ? kGreen : kGrey);
    ImGui::SameLine();
    weak_label(in_use ? "An app is using the microphone" : "No app is using the microphone yet");
}

void draw_mic_boost_row(AppState& app) {
    // The slider works on a double and the gain is a float, so a local copy goes in and is written
    // back.
    double value = app.mic_boost;
    const bool changed = setting_slider_row("Mic boost", "mic_boost", value, kMicBoostGrid,
                                            [](double v) { return format_boost(static_cast<float>(v)); });
    app.mic_boost = static_cast<float>(value);
    // An untouched slider must not mark a change, because each mark restarts the save delay.
    if (!changed) return;
    change_gain(*app.shared, app.mic_boost);
    mark_settings_changed(app);
}

}  // namespace

void draw_apps_section(AppState& app) {
    DesktopState& shared = *app.shared;
    strong_label("Use it in your apps", kSectionTitleSize);
    // With an audio error the name and usage rows are left out, as there is no microphone to
    // choose; the boost below can still be set.
    if (audio_error_text(*shared.source.audio_error)) {
        weak_label("Other apps can't use your phone as a microphone yet. See the note above.");
    } else {
        weak_label("In Zoom, Teams, Discord or OBS, choose this microphone:");
        draw_source_name_row(shared.source.display_name, app.now, app.copied_at);
        draw_usage_row(source_in_use(shared.source.usage, app.receiver.frames_played, app.now));
    }
    vertical_space(4.0f);
    draw_mic_boost_row(app);
    small_weak_label("Raise it if people say you sound quiet.");
}

void draw_general_section(const DesktopState& shared, bool autostart, const std::optional<std::string>& autostart_error,
                          PageRequests& requests) {
    strong_label("General", kSectionTitleSize);
    // ImGui flips this copy, not the window's state. If the switch fails, the next frame shows the
    // state read afresh, not the one clicked.
    bool shown = autostart;
    const bool clicked = ImGui::Checkbox("Start Velmaron when I sign in", &shown);
    note_item("autostart", shown ? "on" : "off");
    if (clicked && shown != autostart) requests.set_autostart = shown;
    if (autostart_error) small_coloured_label(*autostart_error, kRed);
    small_weak_label(shared.tray_available
                         ? "Closing this window keeps Velmaron running in the system tray, so your phone can "
                           "connect any time."
                         : "Closing this window keeps Velmaron running in the background. Open Velmaron again "
                           "to see this window.");
}

}  // namespace velmaron
