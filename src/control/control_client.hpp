#pragma once

namespace velmaron {

inline constexpr unsigned short kControlPort = 45334;

// Asks a running desktop instance to quit ("VXC1-QUIT") or to show its window
// ("VXC1-SHOW"). Fire and forget: every failure is silent.
void send_control_command(bool quit);

}  // namespace velmaron
