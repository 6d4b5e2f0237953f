#include "ui/page/advanced_section.hpp"

#include "common/product.hpp"
#include "ui/page/page_rules.hpp"
#include "ui/page/page_widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace velmaron {
namespace {

void draw_buffer_row(AppState& app) {
    if (!setting_slider_row("Buffer", "buffer", app.buffer_ms, kBufferGrid, format_buffer_ms)) return;
    change_prefill_ms(*app.shared, app.buffer_ms);
    mark_settings_changed(app);
}

}  // namespace

void draw_advanced_section(AppState& app) {
    const DesktopState& shared = *app.shared;
    const JitterBuffer& jitter = *shared.records.jitter;
    const ReceiverStats& stats = *shared.records.receiver.stats;
    vertical_space(2.0f);
    draw_buffer_row(app);
    small_weak_label("Lower means less delay. Raise it if the sound cuts out on busy Wi-Fi.");
    vertical_space(4.0f);
    // Two separate reads of the buffer: they need not be from the same instant.
    const uint64_t dropouts = jitter.underruns();
    const size_t fill = jitter.fill();
    small_weak_label(format_stats_line(stats.packets.load(), stats.lost.load(), dropouts, fill));
    small_weak_label(fmt::format("Your phone lists this computer as \u201c{}\u201d. Velmaron uses UDP port {}.",
                                 shared.advertised_name, kAudioPort));
}

}  // namespace velmaron
