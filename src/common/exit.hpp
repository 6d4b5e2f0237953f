#pragma once

namespace velmaron {

// Ends the process at once with the status. Detached threads (receiver, stats line, FIFO
// writer, advertisement) may still be running, so static destructors must not run under
// them; console output is unbuffered, so nothing is lost by skipping them.
// In a build with AddressSanitizer the leak check that exit() would make comes first: a leak
// ends the process with its report and the sanitizer's status instead.
[[noreturn]] void end_process(int status);

}  // namespace velmaron
