#pragma once
// The shared state of desktop mode. The start-up builds it once; the window loop on the main
// thread holds it and is its only user. The records it holds are shared with other threads:
// the engine's with the receiver, the audio thread and PipeWire's callbacks, the error slot
// with the audio thread, the tray flag with the tray's thread.

#include "audio/audio_thread.hpp"
#include "common/mono_clock.hpp"
#include "desktop/settings.hpp"
#include "engine/engine_records.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmaron {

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
    uint64_t last_frames = 0;
    MonoInstant changed_at = MonoClock::now();
};

// The published source as the window sees it.
struct SourceStatus {
    std::string display_name;
    std::shared_ptr<AudioErrorSlot> audio_error;  // written once by the audio thread
    UsageTracker usage;
};

struct DesktopState {
    std::string advertised_name;
    SourceStatus source;
    // The jitter buffer, the receiver's stats and gain, the playback counter.
    EngineRecords records;

    // The one setting that nothing runs on: read from the file and written back unchanged.
    // The gain and the prefill are saved from the records that put them into effect (the
    // receiver's gain, the jitter buffer's prefill), so what is saved is what runs.
    std::string device;

    std::vector<Notice> notices;

    // Whether a tray watcher holds the icon now: written by the tray's thread whenever that
    // changes, read by the window on every frame and after a window that failed to open.
    std::atomic<bool> tray_available{false};
    bool quit_requested = false;
};

// The state as the start-up builds it before anything runs: engine records made from the
// settings (the jitter buffer's prefill, the gain), an empty error slot, no notice.
std::shared_ptr<DesktopState> new_desktop_state(const Settings& settings, std::string display_name);

void push_notice(DesktopState& state, Notice notice);
// The publisher's failure text, none until the audio thread has stored one.
std::optional<std::string> audio_error_text(AudioErrorSlot& slot);

// The settings the window's controls change: each is put into effect at once and kept for
// the next save. The gain reaches the receiver with the next datagram; the prefill re-tunes
// the running jitter buffer.
void change_gain(DesktopState& state, float gain);
void change_prefill_ms(DesktopState& state, double prefill_ms);

// The settings as they are in effect now: the device, the jitter buffer's prefill, the
// receiver's gain.
Settings snapshot_settings(const DesktopState& state);
// Stores snapshot_settings; the error is dropped (no caller has anywhere to show it).
void save_shared_settings(const DesktopState& state);

}  // namespace velmaron
