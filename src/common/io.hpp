#pragma once

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace velmaron {

// Writes every byte, repeating the call after a partial write or an interrupted call. A
// call that writes nothing, or any other error, ends it with that error.
Status write_all(int fd, std::string_view bytes);

// The directory part of a path: "" when it has none, "/" for an entry of the root.
// Trailing slashes are ignored.
std::string parent_dir(std::string_view path);

// Creates the directory and every missing parent (mode 0777 less the umask); existing
// directories are fine.
Status create_dir_all(const std::string& path);

// Replaces the file as a whole: the content goes to a temporary file beside it (a hidden
// name that ends in ".tmp", so nothing that scans the directory for its own suffix picks up
// a leftover one), which is flushed to disk and then renamed over the old file. A crash or
// a full disk half-way leaves the previous file whole and no temporary file behind.
Status replace_file(const std::string& path, std::string_view content);

// The whole content of a file. The error is the system's error text.
Result<std::string> read_whole_file(const std::string& path);

}  // namespace velmaron
