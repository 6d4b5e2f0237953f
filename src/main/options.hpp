#pragma once

#include "advertise/mdns_mode.hpp"
#include "common/product.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmaron {

inline constexpr const char* kDefaultName = "Velmaron";
inline constexpr const char* kDefaultNodeName = "velmaron";

enum class UiMode : uint8_t { Gui = 0, Tray = 1 };

// The parsed command line.
struct Options {
    std::string name = kDefaultName;
    std::string node_name = kDefaultNodeName;
    std::optional<std::string> fifo;
    uint64_t channels = 1;
    double prefill_ms = kDefaultPrefillMs;
    uint64_t stats_secs = 2;
    float gain = 1.0f;
    bool no_audio = false;
    MdnsMode mdns = MdnsMode::Auto;
};

}  // namespace velmaron
