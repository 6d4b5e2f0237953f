#pragma once
// The window object: one per opening of the window, made when it opens (new_app_state, then
// the logo and the sign-in state), used by every frame and by the page, released when the
// window closes.

#include "common/mono_clock.hpp"
#include "common/product.hpp"
#include "desktop/desktop_state.hpp"
#include "receiver/socket_address.hpp"
#include "ui/shell/texture.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmaron {

// What the window knows of the receiver in one frame: read by the frame loop once, before
// anything else, and from then on the page's only source of receiver facts, so that every
// part of one frame shows the same moment.
struct ReceiverReadings {
    uint64_t packets = 0;
    uint64_t lost = 0;
    bool muted = false;
    float level = 0.0f;
    std::optional<SocketAddress> last_sender;
    uint64_t dropouts = 0;         // the jitter buffer's underruns
    size_t buffered_frames = 0;    // the jitter buffer's fill
    uint64_t frames_played = 0;    // by the PipeWire source, while an application records
};

struct AppState {
    std::unique_ptr<TextureHandle> logo;  // the 128 × 128 icon; null when no texture could be made
    std::optional<std::string> autostart_error;
    // The time of the frame being drawn, read once per frame before anything else (until then
    // the previous frame's; the creation time before the first). Every rule of the frame and
    // the page measures from it.
    MonoInstant now;
    std::optional<MonoInstant> packets_changed_at;
    std::optional<MonoInstant> dirty_since;
    std::optional<MonoInstant> copied_at;
    std::shared_ptr<DesktopState> shared;
    ReceiverReadings receiver;  // this frame's
    uint64_t last_packets = 0;
    double buffer_ms = kDefaultPrefillMs;
    float meter = 0.0f;
    float mic_boost = kDefaultGain;
    bool autostart = false;
};

// A window object on the shared state at `now`, with the receiver as read then: the sliders at
// the stored settings, the packet count as it stands, no connection seen yet. The logo and the
// sign-in state are the opening's to add.
AppState new_app_state(std::shared_ptr<DesktopState> shared, MonoInstant now, const ReceiverReadings& receiver);

// A setting was changed by a control: stored once the changes stop (the delayed save).
void mark_settings_changed(AppState& app);

// Clears dirty_since, then stores the settings; the error is dropped.
void save_settings_now(AppState& app);

}  // namespace velmaron
