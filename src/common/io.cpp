#include "common/io.hpp"

#include "common/paths.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaron {
namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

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

std::string parent_dir(std::string_view path) {
    auto strip_slashes = [](std::string_view p) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        return p;
    };
    path = strip_slashes(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(strip_slashes(path.substr(0, slash)));
}

Status create_dir_all(const std::string& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        std::string parent = parent_dir(path);
        if (!parent.empty() && parent != path) {
            if (Status made = create_dir_all(parent); !made) return made;
            if (::mkdir(path.c_str(), 0777) == 0) return {};
            err = errno;
        }
    }
    if (is_directory(path)) return {};
    return os_error(err);
}

Status replace_file(const std::string& path, std::string_view content) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const size_t slash = trimmed.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    const std::string dir = parent_dir(path);
    const std::string prefix = dir.empty() ? std::string() : join_path(dir, "");
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = fmt::format("{}.{}.{}-{}.tmp", prefix, name, ::getpid(), attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return os_error(errno);
    }
    Status written = write_all(fd, content);
    if (written && ::fsync(fd) != 0) written = os_error(errno);
    if (::close(fd) != 0 && written) written = os_error(errno);
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = os_error(errno);
    if (!written) ::unlink(temp.c_str());
    return written;
}

Result<std::string> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return os_error(err);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace velmaron
