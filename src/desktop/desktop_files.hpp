#pragma once
// The desktop entry, the icon in the user's icon theme and the autostart entry.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace velmaron {

// The entry text with Exec running this executable with exec_arg ("--gui" or "--tray").
std::string format_desktop_entry(std::string_view exec_arg);
// Installs the desktop entry and the icon; every failure is silent.
void install_desktop_files();
// Writes autostart/velmaron.desktop under the configuration directory.
Status write_autostart_entry();
// Turns starting at sign-in on or off.
Status set_autostart(bool enable);
bool autostart_enabled();

}  // namespace velmaron
