/*
 * Builds the window object from the shared settings and one receiver reading, and keeps the mark
 * that delays the saving of changed settings.
 */
#include "ui/page/app_state.hpp"

#include <utility>

namespace velmaron {

AppState new_app_state(std::shared_ptr<DesktopState> shared, MonoInstant now, const ReceiverReadings& receiver) {
    AppState app;
    const Settings settings = snapshot_settings(*shared);
    app.buffer_ms = settings.prefill_ms;
    app.mic_boost = settings.gain;
    app.receiver = receiver;
    // Starting from the present count, packets from before the opening do not pass for a new
    // connection.
    app.last_packets = receiver.packets;
    app.now = now;
    app.shared = std::move(shared);
    return app;
}

void mark_settings_changed(AppState& app) { app.dirty_since = app.now; }

void save_settings_now(AppState& app) {
    app.dirty_since.reset();
    save_shared_settings(*app.shared);
}

}  // namespace velmaron
