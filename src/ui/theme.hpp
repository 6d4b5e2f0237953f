#pragma once
// Light or dark, as the desktop says: the XDG desktop portal's appearance setting, read over
// the session bus when the window opens.

#include <cstdint>
#include <optional>

namespace velmaron {

// org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light, 0 no preference.
// None when there is no session bus, no portal or no such setting.
std::optional<uint32_t> read_portal_color_scheme();

// The program's reading of that value: light only when the desktop asks for light; dark for
// "no preference", for unknown values and without a portal.
bool color_scheme_is_dark(std::optional<uint32_t> color_scheme);

// read_portal_color_scheme through color_scheme_is_dark.
bool system_prefers_dark();

}  // namespace velmaron
