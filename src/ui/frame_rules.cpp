/*
 * Turns queued commands, clock readings and receiver counters into decisions for one window frame,
 * and draws nothing. Commands are folded into a batch, which is then reduced to a close or a
 * raise. advance_frame keeps its state in AppState: it stores the frame's time and readings there,
 * moves the meter by the two meter rules and returns the answer of the save rule.
 */
#include "ui/frame_rules.hpp"

#include "ui/page/page_rules.hpp"

#include <algorithm>
#include <cmath>

namespace velmaron {

void CommandBatch::add(UiCommand command) {
    switch (command) {
        case UiCommand::Show:
            show = true;
            break;
        case UiCommand::Quit:
            quit = true;
            break;
    }
}

CommandBatch drain_commands(CommandReceiver& commands, std::optional<UiCommand> first) {
    CommandBatch batch;
    if (first) batch.add(*first);
    for (UiCommand command : commands.take_all()) batch.add(command);
    return batch;
}

bool wait_for_show(CommandReceiver& commands) {
    const std::optional<UiCommand> first = commands.receive();
    // With no first command the answer is false at once, and the queue is not drained.
    return first && !drain_commands(commands, first).quit;
}

CommandResponse respond_to_commands(const CommandBatch& batch) {
    if (batch.quit) return CommandResponse{.close = true};
    return CommandResponse{.raise = batch.show};
}

float meter_target_for_level(float level) {
    // std::max with the floor first turns a NaN level into the floor.
    float db = 20.0f * std::log10(std::max(kLevelFloor, level));
    // Level 0.1 is −20 dB, which gives (−20 + 54) / 54, about 0.63.
    return std::clamp((db + kMeterRangeDb) / kMeterRangeDb, 0.0f, 1.0f);
}

float next_meter(float meter, float target, std::optional<std::chrono::nanoseconds> frame_time) {
    float fall = 0.0f;
    if (frame_time) {
        float seconds = std::chrono::duration<float>(*frame_time).count();
        // A 50 ms frame allows a fall of 0.08, so a meter at 0.5 with target 0.2 goes to 0.42; a 3
        // s stall counts as 0.5 s and allows 0.8.
        fall = std::min(seconds, kFrameTimeCapSeconds) * kMeterFallPerSecond;
    }
    if (meter < target) return target;
    return std::max(meter - fall, target);
}

bool settings_save_due(std::optional<MonoInstant> dirty_since, MonoInstant now) {
    if (!dirty_since || now < *dirty_since) return false;
    return now - *dirty_since > kSaveDelay;
}

ColumnLayout centre_column(float available_width) {
    ColumnLayout layout;
    layout.width = std::min(available_width, kColumnMaxWidth);
    // Rounded down to a whole point: a width of 801 leaves 241 spare, half is 120.5, the pad is
    // 120.
    layout.pad = std::floor((available_width - layout.width) * 0.5f);
    return layout;
}

ReceiverReadings read_receiver(const EngineRecords& records) {
    const ReceiverStats& stats = *records.receiver.stats;
    return ReceiverReadings{
        .packets = stats.packets.load(std::memory_order_relaxed),
        .lost = stats.lost.load(std::memory_order_relaxed),
        .muted = stats.muted.load(std::memory_order_relaxed),
        .level = stats.level(),
        .last_sender = stats.last_sender(),
        .dropouts = records.jitter->underruns(),
        .buffered_frames = records.jitter->fill(),
        .frames_played = records.playback->frames_played.load(std::memory_order_relaxed),
    };
}

bool advance_frame(AppState& app, MonoInstant now, const ReceiverReadings& readings) {
    std::optional<std::chrono::nanoseconds> frame_time;
    // Must come before app.now is overwritten, since the old value is the previous frame's time.
    if (now >= app.now) frame_time = now - app.now;
    app.now = now;
    app.receiver = readings;

    float target = 0.0f;
    if (readings.packets != app.last_packets) {
        app.last_packets = readings.packets;
        app.packets_changed_at = now;
    }
    // Without recent packets, or while muted, the target stays 0 and the meter sinks at the fall
    // rate instead of dropping at once.
    if (app.packets_changed_at && still_within(*app.packets_changed_at, now, kConnectionWindow) && !readings.muted) {
        target = meter_target_for_level(readings.level);
    }
    app.meter = next_meter(app.meter, target, frame_time);

    return settings_save_due(app.dirty_since, now);
}

}  // namespace velmaron
