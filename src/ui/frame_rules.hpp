#pragma once
// The per-frame rules of the window, apart from anything that draws: the commands, the level
// meter, the connection window, the delayed save and the centred column. Every rule takes the
// time as an argument, so tests drive it with a clock of their own. The connection window
// itself is the page's (page_rules.hpp): the meter and the status card go quiet together.

#include "common/mono_clock.hpp"
#include "control/command_channel.hpp"
#include "ui/page/app_state.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmaron {

using namespace std::chrono_literals;

// What a run of queued commands asks for, each at most once. However many datagrams asked
// to show the window (any local program can send them), the window acts once: one request
// to the window manager, not one per datagram.
struct CommandBatch {
    bool show = false;
    bool quit = false;
    void add(UiCommand command);
};

// Takes every command queued now without waiting, with `first` (already taken) in front,
// folded into one batch.
CommandBatch drain_commands(CommandReceiver& commands, std::optional<UiCommand> first = std::nullopt);

// What the window loop does while the window is closed: waits for the next command, then
// takes whatever else is queued behind it. True when the window is to open; false when the
// process is to end (a Quit among them, or every sender gone). A burst of commands thus
// opens the window once, and a Show followed by a Quit does not open it at all.
bool wait_for_show(CommandReceiver& commands);

// What a frame does with its batch. A Quit closes the window, and nothing else matters
// then; otherwise a Show un-minimises the window and gives it the focus.
struct CommandResponse {
    bool close = false;
    bool raise = false;
    bool operator==(const CommandResponse&) const = default;
};
CommandResponse respond_to_commands(const CommandBatch& batch);

// Smallest level fed to the logarithm (−100 dB): 0 and NaN give the floor.
inline constexpr float kLevelFloor = 0.00001f;
// −54 dBFS and below show 0, 0 dBFS shows 1.
inline constexpr float kMeterRangeDb = 54.0f;
// The shown level drops at most this much per second (1 to 0 in 0.625 s) ...
inline constexpr float kMeterFallPerSecond = 1.6f;
// ... and a long frame (a stall, a suspended machine) counts as this long at most.
inline constexpr float kFrameTimeCapSeconds = 0.5f;
// Quiet time after the last setting change before the settings are stored.
inline constexpr MonoClock::duration kSaveDelay = 600ms;
// The window asks for its next frame this long after each frame (about 20 a second).
inline constexpr std::chrono::milliseconds kRepaintInterval = 50ms;
// The page column is at most this wide, centred in the scroll area.
inline constexpr float kColumnMaxWidth = 560.0f;

// The meter position for a peak level: 20·log10(max(level, floor)), mapped from −54..0 dB to
// 0..1 and clamped.
float meter_target_for_level(float level);

// The meter after one frame: it jumps up to the target at once and otherwise falls by at most
// the fall rate times the (capped) frame time, never below the target. No frame time (the
// clock went backwards) means no fall.
float next_meter(float meter, float target, std::optional<std::chrono::nanoseconds> frame_time);

// True when a setting changed more than the save delay before `now`; false when nothing is
// pending or the clock reads earlier than the change.
bool settings_save_due(std::optional<MonoInstant> dirty_since, MonoInstant now);

struct ColumnLayout {
    float width = 0;  // the page column: the available width, at most kColumnMaxWidth
    float pad = 0;    // the empty space left of it, whole points
};
ColumnLayout centre_column(float available_width);

// The frame's reading of the receiver: the counters, level and flag as atomic loads each of
// its own, the sender and the jitter buffer's two counters each under its record's lock
// alone, for a moment each.
ReceiverReadings read_receiver(const EngineRecords& records);

// What a frame does on the window object between taking the commands and drawing the page,
// at the frame's time `now` (taken as app.now) with the receiver's readings of this frame
// (taken as app.receiver, for the page): the frame time since the last frame, the connection
// tracking, the meter and the delayed save. Returns true when the settings are due to be
// stored (the caller stores them with save_settings_now).
bool advance_frame(AppState& app, MonoInstant now, const ReceiverReadings& readings);

}  // namespace velmaron
