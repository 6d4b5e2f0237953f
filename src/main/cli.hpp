#pragma once
// The command-line scan: left to right, exact forms only, a value option takes the next
// argument whatever it looks like, and an option that acts at once ends the scan there.

#include "main/options.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmaron {

enum class AutostartChoice : uint8_t { On, Off };

struct ParsedCommandLine {
    Options options;
    std::optional<UiMode> ui_mode;
    std::optional<AutostartChoice> autostart;
};

enum class ImmediateAction : uint8_t { Version, Help, Doctor, Quit, SetupDesktop };

// A command-line error: the message for standard error, and whether the usage follows
// ("unknown argument: {}"). The run ends with status 2.
struct ScanFailure {
    std::string message;
    bool show_usage = false;
};

using ScanOutcome = std::variant<ParsedCommandLine, ImmediateAction, ScanFailure>;

ScanOutcome scan_command_line(const std::vector<std::string>& args);

std::string usage_text();

// "+"? digits, up to 18446744073709551615.
std::optional<uint64_t> parse_unsigned(std::string_view text);

}  // namespace velmaron
