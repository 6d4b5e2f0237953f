#pragma once
// The console's periodic status line.

#include "audio/playback_state.hpp"
#include "jitter/jitter_buffer.hpp"
#include "main/options.hpp"
#include "receiver/receiver.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmaron {

struct StatsLineContext {
    uint64_t interval_secs = kDefaultStatsSecs;
    std::shared_ptr<ReceiverStats> stats;
    std::shared_ptr<PlaybackState> playback;
    std::shared_ptr<JitterBuffer> jitter;
    bool stdout_is_tty = false;
    bool show_source = true;
};

// Seconds between ticks: --stats-secs when given, else every kDefaultStatsSecs on a
// terminal and every 30 s for a service writing to the journal (standard output not a
// terminal).
uint64_t choose_stats_interval(bool stdout_is_tty, std::optional<uint64_t> stats_secs);

// "[" + 20 cells + "]": "#" for each of round(clamp(meter, 0, 1) * 20) cells, "." after.
std::string meter_bar(float meter);

// One tick's worth of the line's rules, without the sleep: reads the shared records and
// returns the line to print, or none when nothing changed and the output is not a terminal.
class StatsLine {
public:
    explicit StatsLine(StatsLineContext context);
    std::optional<std::string> tick();

private:
    StatsLineContext ctx_;
    std::string previous_state_;
    uint64_t previous_packets_ = 0;
    uint64_t previous_frames_ = 0;
    float meter_ = 0.0f;
};

[[noreturn]] void stats_line_thread(StatsLineContext context);

}  // namespace velmaron
