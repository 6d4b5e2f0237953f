#include "common/io.hpp"

#include "common/paths.hpp"
#include "common/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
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

// Whether a link may lead a write elsewhere: only when it belongs to the user this program
// runs as, or to root. Another user's link would let that user choose where this program
// writes with its rights, as when root runs with a user's HOME (sudo -E, su -m) and a link
// the user planted points at a root-only file; the kernel applies the same rule to links in
// shared sticky directories.
bool may_follow(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

// Where a chain of symbolic links from `path` ends, when it ends at a regular file or at
// nothing (a dangling link); `path` itself when it is no link. None when the chain ends
// anywhere else (a device, a directory) or nowhere (a loop, an unreadable link), or passes
// a link that may not be followed: such a target is nothing to replace. A relative link is
// read from the directory that holds it.
std::optional<std::string> link_destination(std::string path) {
    for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::optional(path) : std::nullopt;
        if (S_ISREG(st.st_mode)) return path;
        if (!S_ISLNK(st.st_mode) || !may_follow(st)) return std::nullopt;
        Result<std::string> target = read_link(path);
        if (!target) return std::nullopt;
        const std::string dir = parent_dir(path);
        path = target.value().starts_with('/') || dir.empty() ? std::move(target).value()
                                                               : join_path(dir, target.value());
    }
    return std::nullopt;
}

// The hidden name of a temporary file beside the file `name`, told apart by this process's
// id and the attempt, within the directory's limit on a name's length: a long `name` is cut
// (at a character boundary) to leave room for the rest. Two long names cut alike may meet
// in one name; the file is made exclusively, and the next attempt takes another.
std::string temporary_name(std::string_view name, size_t name_max, int attempt) {
    const std::string tail = fmt::format(".{}-{}.tmp", ::getpid(), attempt);
    const size_t room = name_max > tail.size() + 1 ? name_max - tail.size() - 1 : 0;
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // inside a character
        name = name.substr(0, cut);
    }
    return fmt::format(".{}{}", name, tail);
}

// Errors of a directory that takes no new file though a file in it may still be written:
// no write permission on it, an immutable directory, a file mounted writable on a
// read-only file system.
bool directory_refuses_new_files(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Writes over the regular file `old` describes at `path`, where it stands, keeping its
// inode, owner and mode. Not atomic: the new bytes go over the old ones before the file is
// cut to their length, so a failure half-way leaves it half-written. None when `path` cannot
// be opened for writing as that very file.
std::optional<Status> overwrite_in_place(const std::string& path, const struct stat& old, std::string_view content) {
    // Without O_NONBLOCK, a FIFO put in the file's place would stall the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != old.st_dev || st.st_ino != old.st_ino) {
        ::close(fd);
        return std::nullopt;
    }
    Status written = write_all(fd, content);
    if (written && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) written = os_error(errno);
    if (written && ::fsync(fd) != 0) written = os_error(errno);
    if (::close(fd) != 0 && written) written = os_error(errno);
    return written;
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
    const long limit = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    // The file this one replaces may have been made private (or read-only) on purpose.
    struct stat old {};
    const bool keep_mode = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = prefix + temporary_name(name, name_max, attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || (errno == EEXIST && attempt < 100)) continue;
        const int err = errno;
        // A file the user may write in a directory they may not: better written in place
        // than never, which would lose every save.
        if (keep_mode && directory_refuses_new_files(err)) {
            if (std::optional<Status> written = overwrite_in_place(target, old, content)) return *written;
        }
        return os_error(err);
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
