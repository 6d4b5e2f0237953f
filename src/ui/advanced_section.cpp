/*
 * Draws the buffer slider with its hint, then a line of stream counters and a line with the name
 * and port this computer uses. A moved slider reaches the jitter buffer and the shared settings in
 * the same frame, while dirty_since just records that there is something to store.
 */
#include "ui/advanced_section.hpp"

#include "common/product.hpp"
#include "ui/page_rules.hpp"
#include "ui/page_widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace velmaron {
namespace {

void draw_buffer_row(AppState& app) {
    DesktopState& shared = *app.shared;
    ImGui::AlignTextToFramePadding();
    label("Buffer");
    ImGui::SameLine();
    const bool changed = grid_slider("buffer", app.buffer_ms, kBufferGrid, format_buffer_ms);
    if (!changed) return;
    // The jitter buffer is set outside the settings lock, which is held just for copying one
    // value.
    shared.jitter->set_prefill_ms(app.buffer_ms);
    {
        std::lock_guard lock(shared.settings_mu);
        shared.settings.prefill_ms = app.buffer_ms;
    }
    // Each change moves this time forward, so during a drag it holds the latest change.
    app.dirty_since = page_now();
}

}  // namespace

void draw_advanced_section(AppState& app) {
    const DesktopState& shared = *app.shared;
    vertical_space(2.0f);
    draw_buffer_row(app);
    small_weak_label("Lower means less delay. Raise it if the sound cuts out on busy Wi-Fi.");
    vertical_space(4.0f);
    // Two separate reads of the buffer: they need not be from the same instant.
    const uint64_t dropouts = shared.jitter->underruns();
    const size_t fill = shared.jitter->fill();
    small_weak_label(format_stats_line(shared.stats->packets.load(), shared.stats->lost.load(), dropouts, fill));
    small_weak_label(fmt::format("Your phone lists this computer as \u201c{}\u201d. Velmaron uses UDP port {}.",
                                 shared.advertised_name, kAudioPort));
}

}  // namespace velmaron
