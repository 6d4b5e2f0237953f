#pragma once
// The background systemd user service (velmaron-receiver.service): what the user's service
// manager says of it, and switching it off, tearing it down and installing it. The
// console's --autostart, the window's takeover and its start-at-sign-in box all go through
// here.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace velmaron {

// Whether it starts with the user's session (`is-enabled`), and whether it runs now
// (`is-active`, and so, most likely, holds the audio port). Any failure counts as no.
bool user_service_enabled();
bool user_service_active();

// Keeps it from starting with the next session (`disable`, without stopping it) when it is
// enabled. The error is systemctl's own: its standard error, or "systemctl: {}" when it
// could not be started.
Status disable_user_service();

// Stops and disables it, removes its unit file and has the manager read the units again.
// The systemctl steps are best effort: with no user manager, or no systemctl, the file
// still goes. No configuration directory: no file to remove. The error ("remove {}: {}")
// when the file is there and cannot be removed; the manager is then not asked to reload.
Status tear_down_user_service();

// Writes the unit file with this ExecStart, has the manager read it, enables the service and
// (re)starts it. Ends at the first failure: "neither XDG_CONFIG_HOME nor HOME is set",
// "create unit dir: {}", "write {}: {}", or systemctl's error with the command in front.
Status install_user_service(std::string_view exec_start);

// The unit file's text.

// One argument as systemd's ExecStart syntax reads it back unchanged: between single
// quotes, with quote and backslash escaped, control characters and invalid UTF-8 bytes as
// \xNN, "%" doubled (specifiers) and "$" doubled (environment substitution).
std::string exec_start_quoted(std::string_view value);

// The executable path as the first word of ExecStart: as it is when it holds nothing that
// systemd would split or unescape, otherwise between double quotes with the same escapes.
// "%" is always doubled. "$" stays: the program file is looked up without substitution.
std::string exec_start_program(std::string_view path);

// The whole unit file, 12 lines.
std::string user_unit_text(std::string_view exec_start);

}  // namespace velmaron
