#pragma once

#include "control/control_protocol.hpp"  // kControlPort

namespace velmaron {

// Asks a running desktop instance to quit ("VXC1-QUIT") or to show its window
// ("VXC1-SHOW"). Fire and forget: every failure is silent.
void send_control_command(bool quit);

}  // namespace velmaron
