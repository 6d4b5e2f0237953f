#include "common/exit.hpp"

#include "common/leak_check.hpp"

#include <unistd.h>

namespace velmaron {

void end_process(int status) {
    // _exit skips the leak check that exit() makes.
    check_for_leaks();
    ::_exit(status);
}

}  // namespace velmaron
