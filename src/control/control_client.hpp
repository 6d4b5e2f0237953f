#pragma once

#include "common/mono_clock.hpp"
#include "control/control_protocol.hpp"  // kControlPort

#include <chrono>
#include <functional>

namespace velmaron {

// Asks a running desktop instance to quit ("VXC1-QUIT") or to show its window
// ("VXC1-SHOW"). Fire and forget: every failure is silent.
void send_control_command(bool quit);

// How long --quit waits for the running instance to end, and how often it looks. The bound
// keeps a script from hanging on an instance that does not answer (or on whatever else holds
// the port).
inline constexpr std::chrono::milliseconds kQuitWaitLimit{5000};
inline constexpr std::chrono::milliseconds kQuitPollStep{20};

// What the wait asks of the system: whether the port is free now, the time, and a pause.
struct PortWatch {
    std::function<bool()> port_free;
    std::function<MonoInstant()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Looks at once, then again after each step, until the port is free (true) or `limit` has
// passed since the call (false). A pause never runs past the limit.
bool wait_until_port_free(const PortWatch& watch, std::chrono::milliseconds limit, std::chrono::milliseconds step);

// True when 127.0.0.1 port 45334 can be bound now, that is no instance holds it. The probe's
// socket is closed again at once.
bool control_port_free();

// Asks the running instance to quit and returns once it has ended, so that its settings are
// saved and a script may remove them: the instance holds the control port until the process
// ends, after its last save. Returns at once when nothing runs, and after kQuitWaitLimit when
// the port stays taken. Silent either way.
void quit_running_instance();

}  // namespace velmaron
