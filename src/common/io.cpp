#include "common/io.hpp"

#include <cerrno>
#include <unistd.h>

namespace velmaron {

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) return Error{"write returned 0 bytes"};
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace velmaron
