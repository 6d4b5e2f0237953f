#pragma once

namespace velmaron {

// Ends the process at once with the status. Detached threads (receiver, stats line, FIFO
// writer, advertisement) may still be running, so static destructors must not run under
// them; console output is unbuffered, so nothing is lost by skipping them.
[[noreturn]] void end_process(int status);

}  // namespace velmaron
