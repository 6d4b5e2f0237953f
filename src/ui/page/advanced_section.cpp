/*
 * Draws the buffer slider and two lines of facts from the frame's readings and the shared state. A
 * moved slider goes to the shared state at once, while storing it is left to the delayed save.
 */
#include "ui/page/advanced_section.hpp"

#include "common/product.hpp"
#include "ui/page/page_rules.hpp"
#include "ui/page/page_widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace velmaron {
namespace {

void draw_buffer_row(AppState& app) {
    // Leaving here when nothing changed matters: marking a change in every frame would restart the
    // save delay each time, and the settings would not be stored.
    if (!setting_slider_row("Buffer", "buffer", app.buffer_ms, kBufferGrid, format_buffer_ms)) return;
    change_prefill_ms(*app.shared, app.buffer_ms);
    mark_settings_changed(app);
}

}  // namespace

void draw_advanced_section(AppState& app) {
    const DesktopState& shared = *app.shared;
    const ReceiverReadings& receiver = app.receiver;
    vertical_space(2.0f);
    draw_buffer_row(app);
    small_weak_label("Lower means less delay. Raise it if the sound cuts out on busy Wi-Fi.");
    vertical_space(4.0f);
    small_weak_label(
        format_stats_line(receiver.packets, receiver.lost, receiver.dropouts, receiver.buffered_frames));
    small_weak_label(fmt::format("Your phone lists this computer as \u201c{}\u201d. Velmaron uses UDP port {}.",
                                 shared.advertised_name, kAudioPort));
}

}  // namespace velmaron
