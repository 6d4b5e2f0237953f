#pragma once
// The two ways the program runs `systemctl`: both capture the command's output and differ
// only in how they build the command line and in the error text they hand back.

#include "common/result.hpp"

#include <string>
#include <vector>

namespace velmaron {

// `systemctl` with the arguments unchanged (callers begin them with "--user"). A failed
// start gives "systemctl: {}" with the system's error; a failed command gives
// "systemctl {}: {}" with the arguments joined by blanks and the command's standard error,
// decoded and trimmed.
Status run_systemctl(const std::vector<std::string>& args);

// `systemctl --user` followed by the arguments. A failed start gives "systemctl: {}"; a
// failed command gives its standard error alone, decoded and trimmed (possibly empty).
Status run_systemctl_user(const std::vector<std::string>& args);

}  // namespace velmaron
