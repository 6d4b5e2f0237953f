#include "common/console.hpp"

#include "common/io.hpp"

#include <unistd.h>

namespace velmaron {

// A failed write has nobody to tell: the console itself is gone.
void write_stdout(std::string_view text) { (void)write_all(STDOUT_FILENO, text); }
void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

}  // namespace velmaron
