#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmaron {

// How the service is advertised (--mdns): Auto tries the Avahi daemon and falls back to the
// built-in responder, Avahi insists on the daemon first, Builtin skips it, Off advertises
// nothing.
enum class MdnsMode : uint8_t { Auto = 0, Avahi = 1, Builtin = 2, Off = 3 };

// The value of --mdns that names each mode.
struct MdnsModeName {
    MdnsMode mode;
    std::string_view name;
};
inline constexpr std::array<MdnsModeName, 4> kMdnsModeNames{{
    {MdnsMode::Auto, "auto"},
    {MdnsMode::Avahi, "avahi"},
    {MdnsMode::Builtin, "builtin"},
    {MdnsMode::Off, "off"},
}};

constexpr std::optional<MdnsMode> mdns_mode_named(std::string_view name) {
    for (const MdnsModeName& entry : kMdnsModeNames) {
        if (entry.name == name) return entry.mode;
    }
    return std::nullopt;
}

constexpr std::string_view mdns_mode_name(MdnsMode mode) {
    for (const MdnsModeName& entry : kMdnsModeNames) {
        if (entry.mode == mode) return entry.name;
    }
    return {};
}

}  // namespace velmaron
