/*
 * Builds and prints a periodic status line from counters that the receiver, the playback side and
 * the jitter buffer share with it. The thread sleeps, asks StatsLine for a line and writes it if
 * there is one. StatsLine keeps the state, packet count and frame count of the tick before, so a
 * line can show changes as well as totals. That memory has no lock, so one object's ticks belong
 * on one thread.
 */
#include "main/stats_line.hpp"

#include "common/console.hpp"
#include "common/product.hpp"
#include "jitter/jitter_buffer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmaron {

uint64_t choose_stats_interval(bool stdout_is_tty, std::optional<uint64_t> stats_secs) {
    if (stats_secs) return *stats_secs;
    return stdout_is_tty ? kDefaultStatsSecs : 30;
}

// A meter of 0.33 gives 6.6, which rounds to 7 lit cells.
std::string meter_bar(float meter) {
    const float clamped = std::clamp(meter, 0.0f, 1.0f);  // NaN stays NaN: no cells
    const double lit = std::round(static_cast<double>(clamped) * 20.0);
    std::string bar = "[";
    for (int i = 1; i <= 20; ++i) bar += i <= lit ? '#' : '.';
    bar += ']';
    return bar;
}

StatsLine::StatsLine(StatsLineContext context) : ctx_(std::move(context)) {}

std::optional<std::string> StatsLine::tick() {
    const uint64_t packets = ctx_.stats->packets.load(std::memory_order_relaxed);
    const uint64_t lost = ctx_.stats->lost.load(std::memory_order_relaxed);
    const uint64_t frames = ctx_.playback->frames_played.load(std::memory_order_relaxed);
    const float level = ctx_.stats->level();
    const uint64_t delta = packets - previous_packets_;

    // A louder level shows at once, a quieter one lets the meter fall to 0.6 of its value: 0.5
    // followed by a level of 0.1 gives 0.3, halved to 0.15 when no packet came. Because level is
    // the first argument of std::max, a NaN left in the meter is dropped at the next tick whose
    // level is a number.
    const float decayed = 0.6f * meter_;
    meter_ = std::isnan(std::max(level, decayed)) ? level : std::max(level, decayed);
    if (delta == 0) meter_ *= 0.5f;

    const char* state = delta != 0 ? "streaming" : packets == 0 ? "waiting" : "idle";
    // Off a terminal, a stream that stops gives one "idle" line and then nothing until packets
    // come again.
    const bool print = state != previous_state_ || delta != 0 || ctx_.stdout_is_tty;
    // Saved before the early return, so that a tick that prints nothing still counts as the
    // previous one.
    const uint64_t previous_frames = previous_frames_;
    previous_state_ = state;
    previous_packets_ = packets;
    previous_frames_ = frames;
    if (!print) return std::nullopt;

    const auto sender = ctx_.stats->last_sender();
    const std::string phone = sender ? format_socket_address(*sender) : "—";
    std::string source;
    if (ctx_.show_source) source = frames == previous_frames ? "  src=idle" : "  src=in-use";
    const double fill_ms = ms_for_frames(ctx_.jitter->fill());
    const uint64_t underruns = ctx_.jitter->underruns();
    return fmt::format("[{:>9}] phone={}  rx={} (+{})  lost={}  fill={:.0f}ms  under={}{}  {} {:.2f}",
                       state, phone, packets, delta, lost, fill_ms, underruns, source,
                       meter_bar(meter_), level);
}

void stats_line_thread(StatsLineContext context) {
    // A huge --stats-secs would overflow the clock's range; a century is "never" enough.
    constexpr uint64_t kMaxInterval = 100ull * 365 * 24 * 3600;
    // Must be read before the context is moved into the StatsLine below.
    const auto interval = std::chrono::seconds(std::min(context.interval_secs, kMaxInterval));
    StatsLine line(std::move(context));
    for (;;) {
        std::this_thread::sleep_for(interval);  // steady clock; resumes after a signal
        if (auto text = line.tick()) write_stdout(*text + "\n");
    }
}

}  // namespace velmaron
