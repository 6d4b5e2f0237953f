#pragma once
// The window object: one per opening of the window, built by create_app, used by every
// frame and by the page, released when the window closes.

#include "control/command_channel.hpp"
#include "desktop/desktop_state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmaron {

// A texture of the toolkit, released with the handle. The page only draws it.
class TextureHandle {
public:
    virtual ~TextureHandle() = default;
    virtual void* id() const = 0;  // what ImGui::Image takes
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
};

struct AppState {
    std::unique_ptr<TextureHandle> logo;  // the 128 × 128 icon; null when no texture could be made
    std::optional<std::string> autostart_error;
    MonoInstant last_frame_at;
    std::optional<MonoInstant> packets_changed_at;
    std::optional<MonoInstant> dirty_since;
    std::optional<MonoInstant> copied_at;
    std::shared_ptr<DesktopState> shared;
    CommandReceiver* commands = nullptr;  // lent by run_window
    uint64_t last_packets = 0;
    double buffer_ms = 100.0;
    float meter = 0.0f;
    float mic_boost = 1.0f;
    bool autostart = false;
};

// Clears dirty_since, then stores a snapshot of the settings; the error is dropped.
void save_settings_now(AppState& app);

}  // namespace velmaron
