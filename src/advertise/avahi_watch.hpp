#pragma once
// Keeps an Avahi publication alive: every 3 s it checks the daemon, the host name and the
// entry group, and publishes again when one of them calls for it.

#include "advertise/avahi_publish.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace velmaron {

inline constexpr std::chrono::seconds kAvahiWatchPeriod{3};

struct ConsoleLine {
    bool to_stderr = false;
    std::string text;
};

// One check of the watchdog, without the sleep. last_failure is the error text of the last
// failure line printed (empty when none, or after a success). Returns the line to print,
// if any.
std::optional<ConsoleLine> avahi_watch_pass(AvahiState& state, std::string& last_failure);

// The watchdog thread's body: a pass every kAvahiWatchPeriod, for ever.
[[noreturn]] void avahi_watch_thread(AvahiState state);

}  // namespace velmaron
