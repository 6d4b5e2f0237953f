#pragma once
// Every thread of the program is started detached and never joined. A thread that cannot
// be started ends the process: the program cannot do its work without it.

#include <functional>

namespace velmaron {

void spawn_detached(std::function<void()> body);

}  // namespace velmaron
