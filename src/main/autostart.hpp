#pragma once
// --autostart on|off: the background user service for the current command line, installed or
// removed from the console.

#include "main/options.hpp"

#include <string>
#include <string_view>

namespace velmaron {

// Both end the process: status 0 with a line on standard output, or status 1 with
// "autostart: {}" on standard error.
[[noreturn]] void run_autostart_on(const Options& options);
[[noreturn]] void run_autostart_off();

// The value after "ExecStart=": the executable path (bytes, invalid UTF-8 replaced) and
// one piece for every option that differs from its default.
std::string exec_start_line(std::string_view executable_path, const Options& options);

}  // namespace velmaron
