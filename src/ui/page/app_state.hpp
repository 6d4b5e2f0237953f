#pragma once
// The window object: one per opening of the window, made when it opens (new_app_state, then
// the logo and the sign-in state), used by every frame and by the page, released when the
// window closes.

#include "common/mono_clock.hpp"
#include "common/product.hpp"
#include "desktop/desktop_state.hpp"
#include "ui/shell/texture.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmaron {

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
    uint64_t last_packets = 0;
    double buffer_ms = kDefaultPrefillMs;
    float meter = 0.0f;
    float mic_boost = kDefaultGain;
    bool autostart = false;
};

// A window object on the shared state at `now`: the sliders at the stored settings, the packet
// count as it stands, no connection seen yet. The logo and the sign-in state are the
// opening's to add.
AppState new_app_state(std::shared_ptr<DesktopState> shared, MonoInstant now);

// A setting was changed by a control: stored once the changes stop (the delayed save).
void mark_settings_changed(AppState& app);

// Clears dirty_since, then stores the settings; the error is dropped.
void save_settings_now(AppState& app);

}  // namespace velmaron
