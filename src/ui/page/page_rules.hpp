#pragma once
// The page's rules, apart from any drawing: what the status card says, when "Copied" and
// "in use" expire, how the sliders keep to their grid, and the texts built from numbers.
// Every rule that depends on time takes the current instant, so it runs under any clock.

#include "common/mono_clock.hpp"
#include "desktop/desktop_state.hpp"
#include "receiver/socket_address.hpp"
#include "ui/page/style.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaron {

enum class PhoneState : uint8_t { Waiting = 0, Receiving = 1, Muted = 2, Disconnected = 3 };

// Datagrams seen within this window keep the phone counted as connected.
inline constexpr auto kConnectionWindow = std::chrono::milliseconds(1200);
inline constexpr auto kCopiedShownFor = std::chrono::seconds(2);
inline constexpr auto kUsageWindow = std::chrono::milliseconds(1500);

// True while less than `window` has passed since `since`, and also when the clock reads
// earlier than `since` (a clock that went backwards must not end a state early).
bool still_within(MonoInstant since, MonoInstant now, MonoClock::duration window);

// Connected when the packet count changed less than 1.2 s ago; then muted or receiving.
// Otherwise disconnected once any packet was seen, else waiting.
PhoneState phone_state_at(std::optional<MonoInstant> packets_changed_at, uint64_t last_packets,
                          bool muted, MonoInstant now);

struct StatusText {
    std::string title;
    std::string detail;
    Rgb colour;
};

// Title, detail line and dot colour of the status card.
StatusText status_text(PhoneState state, const std::string& advertised_name,
                       const std::optional<SocketAddress>& last_sender);

// The sender's IP without the port: IPv4 (also IPv4-mapped IPv6) dotted, other IPv6 in the
// RFC 5952 form, without a scope id.
std::string format_sender_ip(const SocketAddress& address);

// The label of the copy button.
bool copied_label_shown(std::optional<MonoInstant> copied_at, MonoInstant now);

// Whether an application records from the source: frames_played moved less than 1.5 s ago
// (and has ever been non-zero). Updates the tracker.
bool source_in_use(UsageTracker& tracker, uint64_t frames_played, MonoInstant now);

// A slider that keeps its value on the grid min + k × step within [min, max].
struct SliderGrid {
    double min;
    double max;
    double step;
};
inline constexpr SliderGrid kMicBoostGrid{1.0, 10.0, 0.5};
inline constexpr SliderGrid kBufferGrid{20.0, 300.0, 10.0};

struct Snapped {
    double value;
    bool changed;  // the grid moved a value that was already in range
};
// Clamped into range, then to the nearest grid point (a tie goes up). Clamping alone does
// not count as a change: a stored value outside the range is shown clamped but stays in
// effect until the user moves the slider.
Snapped snap_to_grid(double value, const SliderGrid& grid);

// "{:.1}×"
std::string format_boost(float value);
// The Buffer slider's value: a whole number and " ms".
std::string format_buffer_ms(double value);

// A number typed into a slider's value box, blanks around it allowed; none when the text is
// not one number (or not a finite one).
std::optional<double> parse_typed_number(std::string_view text);

// "Packets {}  ·  lost {}  ·  dropouts {}  ·  buffered {:.0} ms", the buffered time rounded
// to the nearest millisecond, a tie to the even one.
std::string format_stats_line(uint64_t packets, uint64_t lost, uint64_t dropouts, size_t fill);

// The level bar's filled part: only while receiving and above 0; at least 10 points wide.
struct MeterFill {
    float width;
    Rgb colour;
};
inline constexpr float kMeterMinFill = 10.0f;
std::optional<MeterFill> meter_fill(PhoneState state, float meter, float bar_width);

// The notices the page shows this frame: the stored ones in order, then the PipeWire one
// while the publisher has failed.
std::vector<Notice> page_notices(std::vector<Notice> stored,
                                 const std::optional<std::string>& audio_error);

}  // namespace velmaron
