#pragma once
// libpipewire must be initialised once per process before any other call into it. The
// publisher and the doctor's connection test both go through here, in whichever order
// they run.

namespace velmaron {

// Calls pw_init(nullptr, nullptr) the first time; later calls (from any thread) do nothing.
void ensure_pipewire_init();

}  // namespace velmaron
