#pragma once
// The desktop entry, the icon in the user's icon theme and the autostart entry.

#include "common/paths.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmaron {

// The entry text with Exec running this program with exec_arg ("--gui" or "--tray"), and
// the autostart entry; none when this program's file was deleted and nothing replaced it.
std::optional<std::string> format_desktop_entry(std::string_view exec_arg);
std::optional<std::string> format_autostart_entry();
// The same for a given executable path (raw bytes; invalid UTF-8 shows as U+FFFD).
std::string format_desktop_entry_for(std::string_view executable, std::string_view exec_arg);
// The autostart entry: the entry with "--tray" and the line that keeps it enabled.
std::string format_autostart_entry_for(std::string_view executable);
// One argument of an Exec value, quoted and escaped so that a launcher passes exactly this
// text (for the executable: runs exactly this file): inside the quotes ", `, $ and \ take a backslash, the value's own
// escaping then doubles every backslash, % becomes %%, and a line feed, tab or carriage
// return is written \n, \t, \r.
std::string desktop_exec_quoted(std::string_view argument);
// The Exec value: the quoted executable and the argument. A path holding % is run through
// /bin/sh (see the source for why).
std::string desktop_exec_value(std::string_view executable, std::string_view exec_arg);

// (data directory)/applications/velmaron.desktop, (data directory)/icons/hicolor/256x256/
// apps/velmaron.png and (configuration directory)/autostart/velmaron.desktop; none without
// the base directory.
std::optional<UserPath> desktop_entry_path();
std::optional<UserPath> icon_file_path();
std::optional<UserPath> autostart_entry_path();

// Installs the desktop entry and the icon; every failure is silent.
void install_desktop_files();
// Writes autostart/velmaron.desktop under the configuration directory.
Status write_autostart_entry();
// Turns starting at sign-in on or off.
Status set_autostart(bool enable);
bool autostart_enabled();

}  // namespace velmaron
