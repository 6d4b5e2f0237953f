#pragma once

#include "common/paths.hpp"
#include "common/product.hpp"
#include "main/options.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmaron {

// --autostart on|off: install or remove the systemd user service. Both end the process.
[[noreturn]] void install_user_service(const Options& options);
[[noreturn]] void remove_user_service();

// The pure parts, kept apart so that they can be checked without a service manager.

// One argument as systemd's ExecStart syntax reads it back unchanged: between single
// quotes, with quote and backslash escaped, control characters and invalid UTF-8 bytes as
// \xNN, "%" doubled (specifiers) and "$" doubled (environment substitution).
std::string exec_start_quoted(std::string_view value);

// The executable path as the first word of ExecStart: as it is when it holds nothing that
// systemd would split or unescape, otherwise between double quotes with the same escapes.
// "%" is always doubled. "$" stays: the program file is looked up without substitution.
std::string exec_start_program(std::string_view path);

// The value after "ExecStart=": the executable path (bytes, invalid UTF-8 replaced) and
// one piece for every option that differs from its default.
std::string exec_start_line(std::string_view executable_path, const Options& options);

// The whole unit file, 12 lines.
std::string user_unit_text(std::string_view exec_start);

}  // namespace velmaron
