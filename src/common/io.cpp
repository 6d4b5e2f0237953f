#include "common/io.hpp"

#include "common/paths.hpp"
#include "common/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <utility>
#include <vector>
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
// runs as, or to root (see io.hpp).
bool may_follow(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

// The last part of a path and the folder before it ("" when it has none). Trailing slashes
// are ignored.
std::pair<std::string, std::string> split_last(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(path)};
    return {parent_dir(path), std::string(path.substr(slash + 1))};
}

// Creates the directory and every missing parent, the path resolved by the kernel as it is
// given: for the base folder, which the user's environment names. 0, or the error number.
int create_dirs_as_given(const std::string& path) {
    if (path.empty()) return 0;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err == ENOENT) {
        std::string parent = parent_dir(path);
        if (!parent.empty() && parent != path) {
            if (const int made = create_dirs_as_given(parent)) return made;
            if (::mkdir(path.c_str(), 0777) == 0) return 0;
            err = errno;
        }
    }
    return is_directory(path) ? 0 : err;
}

// A directory held open only to reach what is in it: search permission is all it needs.
UniqueFd open_dir_as_given(const std::string& path) {
    return UniqueFd(::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

Result<std::string> read_link_at(int dir, const std::string& name) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
        if (n < 0) return os_error(errno);
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Walks the folders of `relative` down from `dir`, one at a time and never letting the
// kernel follow a link: a link on the way is followed here, and only when may_follow allows
// it, its target walked in its place (a relative target from the folder that holds the link,
// an absolute one from "/"). Missing folders are made when `create`. `hops` counts the links
// followed, up to the kernel's own limit. `dir` ends at the folder reached. 0, or the error
// number of the first step that failed: EACCES for a link that may not be followed.
int walk_dirs(UniqueFd& dir, std::string_view relative, bool create, int& hops) {
    std::vector<std::string> pending;  // the parts still to walk, the next one last
    const auto push_parts = [&pending](std::string_view path) {
        std::vector<std::string> parts;
        for (size_t at = 0; at <= path.size();) {
            const size_t slash = std::min(path.find('/', at), path.size());
            const std::string_view part = path.substr(at, slash - at);
            if (!part.empty() && part != ".") parts.emplace_back(part);
            at = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push_parts(relative);
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !create) return errno;
            // Made now, or by someone else meanwhile: looked at again either way.
            if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
            pending.push_back(name);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!may_follow(st)) return EACCES;
            if (++hops > kMaxLinkHops) return ELOOP;
            Result<std::string> target = read_link_at(dir.get(), name);
            if (!target) return EINVAL;
            if (target.value().starts_with('/')) {
                dir = open_dir_as_given("/");
                if (!dir.valid()) return errno;
            }
            push_parts(target.value());
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        // O_NOFOLLOW: a link put in the folder's place since it was looked at is not entered.
        UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return errno;
        dir = std::move(next);
    }
    return 0;
}

// Opens the folder the path names into `dir`, walked down from its base; the base and the
// missing folders are made when `create`. 0, or the error number.
int open_user_dir(const UserPath& path, bool create, int& hops, UniqueFd& dir) {
    dir = open_dir_as_given(path.base);
    if (!dir.valid() && errno == ENOENT && create) {
        if (const int made = create_dirs_as_given(path.base)) return made;
        dir = open_dir_as_given(path.base);
    }
    if (!dir.valid()) return errno;
    return walk_dirs(dir, path.below, create, hops);
}

// A directory entry: the folder that holds it, held open, and its name there.
struct Entry {
    UniqueFd dir;
    std::string name;
};

// The entry at the path, its folder walked to (none made).
Result<Entry> open_entry(const UserPath& path, int& hops) {
    auto [folder, name] = split_last(path.below);
    if (name.empty() || name == "." || name == "..") return os_error(EISDIR);
    UniqueFd dir;
    if (const int err = open_user_dir(UserPath{path.base, std::move(folder)}, false, hops, dir)) return os_error(err);
    return Entry{std::move(dir), std::move(name)};
}

// Where a chain of symbolic links from `at` ends, when it ends at a regular file or at
// nothing (a dangling link); a copy of `at` itself when it is no link. None when the chain
// ends anywhere else (a device, a directory) or nowhere (a loop, an unreadable link), or
// passes a link that may not be followed: such a target is nothing to replace or to read.
// The error where a folder on the way to a dangling link's target is missing, as writing
// through the link would fail.
Result<std::optional<Entry>> link_destination(const Entry& at, int& hops) {
    UniqueFd dir(::fcntl(at.dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!dir.valid()) return os_error(errno);
    std::string name = at.name;
    for (;;) {
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return std::optional<Entry>();
            return std::optional(Entry{std::move(dir), std::move(name)});
        }
        if (S_ISREG(st.st_mode)) return std::optional(Entry{std::move(dir), std::move(name)});
        if (!S_ISLNK(st.st_mode) || !may_follow(st) || ++hops > kMaxLinkHops) return std::optional<Entry>();
        Result<std::string> target = read_link_at(dir.get(), name);
        // A target that ends in "/" can only be a directory.
        if (!target || target.value().ends_with('/')) return std::optional<Entry>();
        auto [folder, last] = split_last(target.value());
        if (target.value().starts_with('/')) {
            dir = open_dir_as_given("/");
            if (!dir.valid()) return os_error(errno);
        }
        if (const int err = walk_dirs(dir, folder, false, hops)) {
            if (err == ENOENT) return os_error(err);
            return std::optional<Entry>();
        }
        name = std::move(last);
    }
}

// The entry at the path and where its chain of links ends (link_destination), reached as a
// save reaches them.
struct Reached {
    Entry at;
    std::optional<Entry> destination;
};

Result<Reached> reach(const UserPath& path) {
    int hops = 0;
    Result<Entry> at = open_entry(path, hops);
    if (!at) return at.error();
    Result<std::optional<Entry>> destination = link_destination(at.value(), hops);
    if (!destination) return destination.error();
    return Reached{std::move(at).value(), std::move(destination).value()};
}

// The whole content of the open file, when it is a regular file of at most
// kMaxReadFileBytes.
Result<std::string> read_open_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    std::string content;
    char buffer[16384];
    // One byte past the bound tells a file at the bound from a longer one; st_size is not
    // trusted, as files of /proc and the like report 0.
    while (content.size() <= kMaxReadFileBytes) {
        const size_t want = std::min(sizeof buffer, kMaxReadFileBytes + 1 - content.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) return content;
        content.append(buffer, static_cast<size_t>(n));
    }
    return os_error(EFBIG);
}

// Opening for reading: without O_NONBLOCK, opening a FIFO waits for a writer that may never
// come.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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

// write_all, at `offset` of the file where one is given: the file's own offset is then left
// as it was.
Status write_all_at(int fd, std::string_view bytes, std::optional<size_t> offset) {
    while (!bytes.empty()) {
        const ssize_t n = offset ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                                 : ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) return Error{"write returned 0 bytes"};
        bytes.remove_prefix(static_cast<size_t>(n));
        if (offset) *offset += static_cast<size_t>(n);
    }
    return {};
}

// Errors of a directory that takes no new file though a file in it may still be written:
// no write permission on it, an immutable directory, a file mounted writable on a
// read-only file system.
bool directory_refuses_new_files(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Writes over the regular file `old` describes at `at`, where it stands, keeping its inode,
// owner and mode. Not atomic: the new bytes go over the old ones before the file is cut to
// their length. A shorter text is padded with line ends up to the old length first, so that
// a process killed before the cut leaves the new text and blank lines rather than the tail
// of the old one (which may begin inside a character and make the whole file unreadable as
// text). A longer text first grows the file with line ends, which leave the old text
// reading as it did: a file that may not grow (a full disk, the file-size limit) fails the
// save there, before a byte of the old text is touched, and is cut back to its old length.
// What stays: a kill in the middle of the one write over the old bytes, for an old file
// larger than a page, can leave old and new text mixed. An in-place write cannot be made
// atomic; the files this program writes are far below a page. A write that fails half-way
// over the old bytes (an I/O error) still leaves it half-written. None when the entry
// cannot be opened for writing as that very file.
std::optional<Status> overwrite_in_place(const Entry& at, const struct stat& old, std::string_view content) {
    // Without O_NONBLOCK, a FIFO put in the file's place would stall the open.
    UniqueFd fd(::openat(at.dir.get(), at.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != old.st_dev || st.st_ino != old.st_ino)
        return std::nullopt;
    const size_t old_size = static_cast<size_t>(st.st_size);
    // An old file past the bound on what is read back reads as no file either way, and only
    // that much of it is padded.
    const size_t padded = std::max(content.size(), std::min(old_size, kMaxReadFileBytes));
    if (padded > old_size) {
        // Written at the end, with the file's own offset left at its beginning for the text.
        if (Status grown = write_all_at(fd.get(), std::string(padded - old_size, '\n'), old_size); !grown) {
            (void)::ftruncate(fd.get(), static_cast<off_t>(old_size));
            return grown;
        }
    }
    // One write of the text and its padding: between two writes a kill would leave the new
    // text before the old tail.
    std::string text(content);
    text.resize(padded, '\n');
    Status written = write_all(fd.get(), text);
    if (written && ::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) written = os_error(errno);
    if (written && ::fsync(fd.get()) != 0) written = os_error(errno);
    if (::close(fd.release()) != 0 && written) written = os_error(errno);
    return written;
}

// replace_file on the entry the walk and the chain of links ended at.
Status replace_entry(const Entry& at, std::string_view content) {
    const long limit = ::fpathconf(at.dir.get(), _PC_NAME_MAX);
    const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    // The file this one replaces may have been made private (or read-only) on purpose.
    struct stat old {};
    const bool keep_mode = ::fstatat(at.dir.get(), at.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISREG(old.st_mode);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = temporary_name(at.name, name_max, attempt);
        fd = ::openat(at.dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || (errno == EEXIST && attempt < 100)) continue;
        const int err = errno;
        // A file the user may write in a directory they may not: better written in place
        // than never, which would lose every save.
        if (keep_mode && directory_refuses_new_files(err)) {
            if (std::optional<Status> written = overwrite_in_place(at, old, content)) return *written;
        }
        return os_error(err);
    }
    Status written;
    if (keep_mode && ::fchmod(fd, old.st_mode & 0777) != 0) written = os_error(errno);
    if (written) written = write_all(fd, content);
    if (written && ::fsync(fd) != 0) written = os_error(errno);
    if (::close(fd) != 0 && written) written = os_error(errno);
    if (written && ::renameat(at.dir.get(), temp.c_str(), at.dir.get(), at.name.c_str()) != 0)
        written = os_error(errno);
    if (!written) ::unlinkat(at.dir.get(), temp.c_str(), 0);
    return written;
}

}  // namespace

Status write_all(int fd, std::string_view bytes) { return write_all_at(fd, bytes, std::nullopt); }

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

Status create_dir_all(const UserPath& dir) {
    int hops = 0;
    UniqueFd made;
    if (const int err = open_user_dir(dir, true, hops, made)) return os_error(err);
    return {};
}

Status replace_file(const UserPath& path, std::string_view content) {
    Result<Reached> reached = reach(path);
    if (!reached) return reached.error();
    const Reached& r = reached.value();
    // Anything but a link is replaced where it stands (a directory there fails the rename).
    return replace_entry(r.destination ? *r.destination : r.at, content);
}

Status replace_file(const std::string& path, std::string_view content) {
    auto [folder, name] = split_last(path);
    return replace_file(UserPath{std::move(folder), std::move(name)}, content);
}

Status remove_file(const UserPath& path) {
    int hops = 0;
    Result<Entry> at = open_entry(path, hops);
    if (!at) return at.error();
    if (::unlinkat(at.value().dir.get(), at.value().name.c_str(), 0) != 0) return os_error(errno);
    return {};
}

Result<std::string> read_user_file(const UserPath& path) {
    Result<Reached> reached = reach(path);
    if (!reached) return reached.error();
    const std::optional<Entry>& file = reached.value().destination;
    if (!file) return Error{"no regular file, or one reached only through a link that is not followed"};
    // O_NOFOLLOW: a link put in the file's place since it was looked at is not followed.
    UniqueFd fd(::openat(file->dir.get(), file->name.c_str(), kReadFlags | O_NOFOLLOW));
    if (!fd.valid()) return os_error(errno);
    return read_open_file(fd.get());
}

Result<std::string> read_whole_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), kReadFlags));
    if (!fd.valid()) return os_error(errno);
    return read_open_file(fd.get());
}

Result<std::string> read_link(const std::string& path) { return read_link_at(AT_FDCWD, path); }

}  // namespace velmaron
