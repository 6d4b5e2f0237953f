#pragma once

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmaron {

// Joins with one "/" unless the first part is empty or already ends with "/".
std::string join_path(std::string_view first, std::string_view second);

// A path in the user's own folders: the base folder as the user's environment gives it (the
// value of HOME, or of an XDG variable where one is set) and the part below it. Saves walk
// the part below one folder at a time, checking each link on the way before they follow it
// (see io.hpp), so the two are kept apart.
struct UserPath {
    std::string base;   // "" is the current directory
    std::string below;  // relative; "" is the base itself

    // The path as one string: for reading, and for naming it in messages.
    std::string full() const;
    // The path `relative` below this one.
    UserPath join(std::string_view relative) const;
    // The folder that holds the last part (the base itself for a part right below it).
    UserPath parent() const;
};

// XDG_CONFIG_HOME when set (whatever its value), else .config below $HOME, else none.
std::optional<UserPath> config_dir();
// XDG_DATA_HOME when set (whatever its value), else .local/share below $HOME, else none.
std::optional<UserPath> data_dir();

// <configuration directory>/systemd/user/velmaron-receiver.service, the user service that
// --autostart writes and the takeover removes; none when neither XDG_CONFIG_HOME nor HOME
// is set.
std::optional<UserPath> user_unit_path();

// The program to start again: by the takeover's restart, and by the desktop entry, the
// autostart entry and the user unit, which name it for later starts. Paths are raw bytes.
struct ProgramToRerun {
    std::string exec_path;                  // the file to hand to exec
    std::optional<std::string> named_path;  // what later starts run; none when no path holds this program
};

// The rule on the text of the link /proc/self/exe. A program whose file was replaced (as a
// package update does) or removed while it runs reads "PATH (deleted)", and that text names
// no file. An executable file at PATH is then the program to run: the update put it there.
// Without one only the image this process still holds can run, through /proc/self/exe, and
// no path names it any more.
ProgramToRerun program_to_rerun_from(std::string_view link_text, bool undeleted_path_exists);

// Whether `path` (links followed) is a regular file this process may execute: what an
// update must have left at PATH for it to be run.
bool is_runnable_file(const std::string& path);

// The same for this process, looking for PATH only when the link says " (deleted)". The
// error when /proc/self/exe cannot be read.
Result<ProgramToRerun> program_to_rerun();

}  // namespace velmaron
