#include "common/console.hpp"

#include <cerrno>
#include <unistd.h>

namespace velmaron {
namespace {

void write_all(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nobody to tell: the console itself is gone
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace velmaron
