#include "common/io.hpp"

#include "common/paths.hpp"
#include "common/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaron {
namespace {

// As many links in a row as the kernel itself follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a chain of symbolic links from `path` ends, when it ends at a regular file or at
// nothing (a dangling link); `path` itself when it is no link. None when the chain ends
// anywhere else (a device, a directory) or nowhere (a loop, an unreadable link): such a
// target is nothing to replace. A relative link is read from the directory that holds it.
std::optional<std::string> link_destination(std::string path) {
    for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::optional(path) : std::nullopt;
        if (S_ISREG(st.st_mode)) return path;
        if (!S_ISLNK(st.st_mode)) return std::nullopt;
        Result<std::string> target = read_link(path);
        if (!target) return std::nullopt;
        const std::string dir = parent_dir(path);
        path = target.value().starts_with('/') || dir.empty() ? std::move(target).value()
                                                               : join_path(dir, target.value());
    }
    return std::nullopt;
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
    // Anything but a link is replaced where it stands (a directory there fails the rename).
    const std::string target = link_destination(path).value_or(path);
    std::string_view trimmed = target;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const size_t slash = trimmed.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    const std::string dir = parent_dir(target);
    const std::string prefix = dir.empty() ? std::string() : join_path(dir, "");
    // The file this one replaces may have been made private (or read-only) on purpose.
    struct stat old {};
    const bool keep_mode = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = fmt::format("{}.{}.{}-{}.tmp", prefix, name, ::getpid(), attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return os_error(errno);
    }
    Status written;
    if (keep_mode && ::fchmod(fd, old.st_mode & 0777) != 0) written = os_error(errno);
    if (written) written = write_all(fd, content);
    if (written && ::fsync(fd) != 0) written = os_error(errno);
    if (::close(fd) != 0 && written) written = os_error(errno);
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = os_error(errno);
    if (!written) ::unlink(temp.c_str());
    return written;
}

Result<std::string> read_whole_file(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    std::string content;
    char buffer[16384];
    // One byte past the bound tells a file at the bound from a longer one; st_size is not
    // trusted, as files of /proc and the like report 0.
    while (content.size() <= kMaxReadFileBytes) {
        const size_t want = std::min(sizeof buffer, kMaxReadFileBytes + 1 - content.size());
        const ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) return content;
        content.append(buffer, static_cast<size_t>(n));
    }
    return os_error(EFBIG);
}

Result<std::string> read_link(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return os_error(errno);
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace velmaron
