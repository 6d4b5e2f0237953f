#pragma once
// The monotonic clock the window measures its time spans with (the meter's fall, the connection
// window, the save delay, the frame requests): it never jumps with the wall clock.

#include <chrono>

namespace velmaron {

using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;

}  // namespace velmaron
