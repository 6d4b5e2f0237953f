#pragma once
// The shared records of desktop mode. The start-up builds them once; the window loop on the
// main thread holds the DesktopState, and the records it points to are shared with the
// receiver, the audio thread and PipeWire's callbacks.

#include "audio/audio_thread.hpp"
#include "audio/playback_state.hpp"
#include "desktop/settings.hpp"
#include "jitter/jitter_buffer.hpp"
#include "receiver/receiver.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmaron {

using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;

// A text at the top of the window, with an optional link and an optional button.
struct Notice {
    struct Link {
        std::string label;
        std::string url;
    };
    std::string text;
    std::optional<Link> link;
    std::optional<std::string> button;
};

// Whether an application records from the source: the window watches frames_played move.
struct UsageTracker {
    std::mutex mu;
    uint64_t last_frames = 0;
    MonoInstant changed_at = MonoClock::now();
};

// The published source as the window sees it.
struct SourceStatus {
    std::string display_name;
    std::shared_ptr<PlaybackState> playback;
    std::shared_ptr<AudioErrorSlot> audio_error;
    UsageTracker usage;
};

struct DesktopState {
    std::string advertised_name;
    SourceStatus source;
    std::shared_ptr<ReceiverStats> stats;
    std::shared_ptr<JitterBuffer> jitter;
    std::shared_ptr<SharedGain> gain;

    mutable std::mutex settings_mu;
    Settings settings;

    mutable std::mutex notices_mu;
    std::vector<Notice> notices;

    // Whether a tray watcher holds the icon now: written by the tray's thread whenever that
    // changes, read by the window on every frame and after a window that failed to open.
    std::atomic<bool> tray_available{false};
    bool quit_requested = false;
};

void push_notice(DesktopState& state, Notice notice);
// A copy of the notices, taken under their lock.
std::vector<Notice> notices_snapshot(const DesktopState& state);
// The publisher's failure text, none until the audio thread has stored one.
std::optional<std::string> audio_error_text(AudioErrorSlot& slot);

}  // namespace velmaron
