#pragma once

#include "common/paths.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace velmaron {

// Far above any settings file or desktop entry this program reads back: anything longer is
// not one of them, and is never read into memory.
inline constexpr size_t kMaxReadFileBytes = size_t{1} << 20;

// Writes every byte, repeating the call after a partial write or an interrupted call. A
// call that writes nothing, or any other error, ends it with that error.
Status write_all(int fd, std::string_view bytes);

// The directory part of a path: "" when it has none, "/" for an entry of the root.
// Trailing slashes are ignored.
std::string parent_dir(std::string_view path);

// Saves into the user's folders go down from the base folder, which is taken as the
// environment gives it (made where it is missing), one folder at a time: a symbolic link on
// the way is followed only when it belongs to the user this program runs as, or to root.
// Another user's link would let that user choose where this program writes with its
// rights, as when root runs with a user's HOME (sudo -E, su -m) and the user made a folder
// of it a link into a root-only directory; the kernel applies the same rule to links in
// shared sticky directories. A folder reached only through such a link is not written: the
// save fails with "Permission denied". A followed link's target is walked the same way
// (a relative one from the folder that holds the link), up to the kernel's 40 links.

// Creates the directory and every missing folder on the way (mode 0777 less the umask);
// existing directories are fine.
Status create_dir_all(const UserPath& dir);

// Replaces the file as a whole: the content goes to a temporary file beside it (a hidden
// name that ends in ".tmp", so nothing that scans the directory for its own suffix picks up
// a leftover one; a long file name is cut in it to keep within the limit on name length),
// which is flushed to disk and then renamed over the old file. A failed write (a full disk)
// leaves the previous file whole and removes the temporary file. A process killed on the way
// leaves the previous file or the new one whole, but once the temporary file is made it may
// leave that behind, under its hidden name.
// A symbolic link at the path (or a chain of them, relative ones read from the directory
// that holds each) is followed to the regular file it ends at, which is replaced in its own
// directory: the link stays, as dotfile managers keep their files. A dangling link gets its
// target created, as writing through it would. Each link is followed only when it belongs
// to the user this program runs as, or to root (as above): otherwise, and where the chain
// ends at anything but a file (a device, a directory, a loop), the link at the path is
// itself replaced, so the write never lands where another user's link, or one to no file,
// points. The folders were walked as above, and the file is written in the very folder the
// walk found.
// The replacement keeps the permission bits of the regular file it replaces; a new file
// gets 0666 less the umask. Where the file's directory takes no new file (no write
// permission, an immutable directory, a file mounted writable on a read-only file system)
// but the file itself may be written, it is written over in place instead, keeping its
// inode. A longer content first grows the file with line ends after the old content; a
// file that may not grow (a full disk, the file-size limit) fails the save there and keeps
// its old content. A shorter content is padded with line ends to the old file's length. The
// content and its padding are written over the old bytes in one go, before the file is cut
// to the content's own length, so a process killed before, between or after these steps
// leaves the old content or the new one followed by blank lines: only for text that reads
// blank lines as nothing, as the settings, the desktop entries and the unit do. What stays:
// a kill in the middle of that one write, for an old file larger than a page, can leave old
// and new text mixed (an in-place write cannot be made atomic; this program's files are far
// smaller), as can a write that fails half-way over the old bytes (an I/O error).
Status replace_file(const UserPath& path, std::string_view content);
// The same for a path whose folder is taken as it is given.
Status replace_file(const std::string& path, std::string_view content);

// Removes the entry at the path (a link there is itself removed), its folders walked as
// above.
Status remove_file(const UserPath& path);

// The whole content of a regular file of at most kMaxReadFileBytes. It is opened without
// blocking and refused unless it is a regular file, so that a FIFO or a device in its place
// can neither stall the caller nor feed it without end. The error is the system's error text.
// A file in the user's folders is reached as replace_file reaches it, folder by folder and
// link by link, so that a read follows no link that a save would not follow: a file reached
// only through another user's link reads as no file (an error, as for a missing one), and no
// line of a file that only root may read is taken in (and saved again where the user reads
// it) by root run with that user's HOME.
Result<std::string> read_user_file(const UserPath& path);
// The same for a file outside the user's folders (links followed by the kernel).
Result<std::string> read_whole_file(const std::string& path);

// The text of a symbolic link, whatever its length.
Result<std::string> read_link(const std::string& path);

}  // namespace velmaron
