#include "common/exit.hpp"

#include <unistd.h>

namespace velmaron {

void end_process(int status) { ::_exit(status); }

}  // namespace velmaron
