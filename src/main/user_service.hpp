#pragma once

#include "main/options.hpp"

namespace velmaron {

// --autostart on|off: install or remove the systemd user service. Both end the process.
[[noreturn]] void install_user_service(const Options& options);
[[noreturn]] void remove_user_service();

}  // namespace velmaron
