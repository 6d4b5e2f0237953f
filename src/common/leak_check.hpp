#pragma once
// LeakSanitizer's check in a build with AddressSanitizer; in any other build nothing.

namespace velmaron {

// Looks for leaks now, as exit() would have: a leak ends the process with its report and the
// sanitizer's status. The threads still running are stopped for the look, so what they hold
// counts as in use. Only the first call looks.
void check_for_leaks();

}  // namespace velmaron
