#pragma once

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmaron {

// Joins with one "/" unless the first part is empty or already ends with "/".
std::string join_path(std::string_view first, std::string_view second);

// XDG_CONFIG_HOME when set (whatever its value), else $HOME/.config, else none.
std::optional<std::string> config_dir();
// XDG_DATA_HOME when set (whatever its value), else $HOME/.local/share, else none.
std::optional<std::string> data_dir();

// <configuration directory>/systemd/user/velmaron-receiver.service, the user service that
// --autostart writes and the takeover removes; none when neither XDG_CONFIG_HOME nor HOME
// is set.
std::optional<std::string> user_unit_path();

// The running program's own executable, as the link /proc/self/exe names it (raw bytes).
Result<std::string> own_executable_path();

}  // namespace velmaron
