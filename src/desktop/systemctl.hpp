#pragma once
// The one way the program runs `systemctl --user`: its output captured, nothing on its input.

#include <optional>
#include <string>
#include <vector>

namespace velmaron {

// Why a call did not succeed.
struct SystemctlFailure {
    // "systemctl --user" and the arguments, joined by blanks.
    std::string command;
    // False when systemctl could not be started at all.
    bool started = false;
    // A failed start: "systemctl: {}" with the system's error. A failed command (a non-zero
    // exit or a signal): its standard error, decoded and trimmed, possibly empty.
    std::string text;

    // The text with the command in front ("{command}: {text}"); a failed start as it is.
    std::string with_command() const;
};

// `systemctl --user` followed by the arguments, unchanged; none when it ended with status 0.
std::optional<SystemctlFailure> run_systemctl_user(const std::vector<std::string>& args);

}  // namespace velmaron
