/*
 * Turns raw state into what the page shows: counters, instants, socket addresses and slider values
 * go in; states, texts, colours and widths come out. The phone's state comes first, from the
 * packet count and the time it last changed, and both the status text and the level bar are then
 * chosen by it. The time limits share one test, which is handed the current instant instead of
 * reading a clock. Nothing is kept here between calls; the one lasting change is to the usage
 * tracker the caller passes in.
 */
#include "ui/page/page_rules.hpp"

#include "common/product.hpp"
#include "common/text.hpp"
#include "ui/page/links.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace velmaron {

// The window is half-open: with 1200 ms, an age of 1199 ms is still within and 1200 ms is not.
bool still_within(MonoInstant since, MonoInstant now, MonoClock::duration window) {
    if (now < since) return true;
    return now - since < window;
}

PhoneState phone_state_at(std::optional<MonoInstant> packets_changed_at, uint64_t last_packets,
                          bool muted, MonoInstant now) {
    const bool connected =
        packets_changed_at && still_within(*packets_changed_at, now, kConnectionWindow);
    // Muting counts only while packets arrive, so a mute flag still set after the phone goes quiet
    // does not hide the disconnection.
    if (connected) return muted ? PhoneState::Muted : PhoneState::Receiving;
    return last_packets != 0 ? PhoneState::Disconnected : PhoneState::Waiting;
}

StatusText status_text(PhoneState state, const std::string& advertised_name,
                       const std::optional<SocketAddress>& last_sender) {
    switch (state) {
        case PhoneState::Waiting:
            return {"Waiting for your phone",
                    fmt::format("Open Velmaron on your phone and tap \u201c{}\u201d.", advertised_name),
                    kGrey};
        case PhoneState::Receiving:
            return {"Streaming from your phone",
                    last_sender ? fmt::format("Connected to {}", format_sender_ip(*last_sender))
                                : std::string(),
                    kGreen};
        case PhoneState::Muted:
            return {"Your phone is muted", "Unmute it in the Velmaron app on your phone.", kAmber};
        case PhoneState::Disconnected:
            // Leaves the switch for the return below it, so every path out of the function yields
            // a text.
            break;
    }
    return {"Phone disconnected",
            fmt::format("Tap \u201c{}\u201d in the phone app to connect again.", advertised_name),
            kGrey};
}

namespace {

std::string dotted(const uint8_t* b) {
    return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

// RFC 5952: lower-case hex without leading zeros; the longest run of two or more zero
// groups (the first of equal runs) becomes "::".
std::string rfc5952(const uint8_t* bytes) {
    std::array<uint16_t, 8> groups{};
    // Groups arrive high byte first: 0x20, 0x01 becomes 0x2001 on any host byte order.
    for (size_t i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    int best_start = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // Strictly longer, so the first of two equal runs stays chosen.
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    // A single zero group is written as "0", not shortened.
    if (best_len < 2) best_start = -1;
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            // The loop's own ++i skips the last group of the run. For 2001:db8::1 the run starts
            // at 2 with length 5: i becomes 6, then 7, and the final 1 is written.
            i += best_len - 1;
            continue;
        }
        // No separator at the start or straight after "::", which already ends in a colon.
        if (!out.empty() && out.back() != ':') out += ':';
        out += fmt::format("{:x}", groups[i]);
    }
    return out;
}

}  // namespace

std::string format_sender_ip(const SocketAddress& address) {
    if (address.family() == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, &address.storage, sizeof v4);
        return dotted(reinterpret_cast<const uint8_t*>(&v4.sin_addr));
    }
    if (address.family() == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &address.storage, sizeof v6);
        const uint8_t* b = v6.sin6_addr.s6_addr;
        static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(b, kMappedPrefix, sizeof kMappedPrefix) == 0) return dotted(b + 12);
        return rfc5952(b);
    }
    return {};
}

bool copied_label_shown(std::optional<MonoInstant> copied_at, MonoInstant now) {
    return copied_at && still_within(*copied_at, now, kCopiedShownFor);
}

bool source_in_use(UsageTracker& tracker, uint64_t frames_played, MonoInstant now) {
    // Any difference counts as movement, so a counter that restarts lower also renews the instant.
    if (frames_played != tracker.last_frames) {
        tracker.last_frames = frames_played;
        tracker.changed_at = now;
    }
    return frames_played != 0 && still_within(tracker.changed_at, now, kUsageWindow);
}

Snapped snap_to_grid(double value, const SliderGrid& grid) {
    const double clamped = std::clamp(value, grid.min, grid.max);
    // Adding a half before floor sends ties up: 25 on the buffer grid is 0.5 steps, which becomes
    // 1 and gives 30.
    const double steps = std::floor((clamped - grid.min) / grid.step + 0.5);
    const double snapped = std::min(grid.min + steps * grid.step, grid.max);
    // Tested on the unclamped value: 500 on the buffer grid gives 300 with changed false, while 25
    // gives 30 with changed true.
    const bool in_range = value >= grid.min && value <= grid.max;
    return {snapped, in_range && snapped != value};
}

std::string format_boost(float value) { return fmt::format("{:.1f}\u00d7", value); }

std::string format_buffer_ms(double value) { return fmt::format("{:.0f} ms", value); }

std::optional<double> parse_typed_number(std::string_view text) {
    text = trim_unicode_whitespace(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "12 ms"; the finite check is needed because
    // from_chars accepts "inf" and "nan".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string format_stats_line(uint64_t packets, uint64_t lost, uint64_t dropouts, size_t fill) {
    const double buffered_ms = ms_for_frames(fill);
    // nearbyint under the default rounding mode: a tie goes to the even neighbour.
    return fmt::format("Packets {}  \u00b7  lost {}  \u00b7  dropouts {}  \u00b7  buffered {:.0f} ms",
                       packets, lost, dropouts, std::nearbyint(buffered_ms));
}

std::optional<MeterFill> meter_fill(PhoneState state, float meter, float bar_width) {
    // Written as a negated comparison so that a NaN level also draws no bar.
    if (state != PhoneState::Receiving || !(meter > 0.0f)) return std::nullopt;
    const Rgb colour = meter > 0.97f ? kRed : meter > 0.85f ? kAmber : kGreen;
    // A level of 0.02 on a 200-point bar would be 4 points wide and is raised to 10.
    return MeterFill{std::max(meter * bar_width, kMeterMinFill), colour};
}

std::vector<Notice> page_notices(std::vector<Notice> stored,
                                 const std::optional<std::string>& audio_error) {
    if (audio_error) {
        // Appended to this call's own vector, so the notice lasts only as long as the caller keeps
        // passing an error.
        stored.push_back(Notice{
            fmt::format("Velmaron could not add its microphone to PipeWire: {}", *audio_error),
            Notice::Link{"Setup guide", std::string(kSetupGuideUrl)},
            std::nullopt});
    }
    return stored;
}

}  // namespace velmaron
