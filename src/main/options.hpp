#pragma once

#include "advertise/mdns_mode.hpp"
#include "common/product.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmaron {

inline constexpr const char* kDefaultName = "Velmaron";
inline constexpr const char* kDefaultNodeName = "velmaron";
// Seconds between two stats lines on a terminal.
inline constexpr uint64_t kDefaultStatsSecs = 2;

enum class UiMode : uint8_t { Gui = 0, Tray = 1 };

// The parsed command line. A value that may be given is none when it was not: then the
// default applies (console) or the stored setting (desktop).
struct Options {
    std::string name = kDefaultName;
    std::string node_name = kDefaultNodeName;
    std::optional<std::string> fifo;
    uint64_t channels = 1;
    std::optional<double> prefill_ms;
    std::optional<uint64_t> stats_secs;
    std::optional<float> gain;
    bool no_audio = false;
    MdnsMode mdns = MdnsMode::Auto;
};

}  // namespace velmaron
