#pragma once
// External commands run from an argument vector, found through PATH, with this process's
// environment, and this process's own image replaced; never through a shell.

#include "common/result.hpp"

#include <string>
#include <vector>

namespace velmaron {

struct ProcessExit {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // exit status when exited, signal number otherwise

    bool success() const { return exited && code == 0; }
};

struct CapturedRun {
    ProcessExit exit;
    std::string out;
    std::string err;
};

// Standard input empty, standard output and error read in full (both at once, so a child
// that fills one pipe while we wait on the other cannot stall). The error is the start
// failure (for example "No such file or directory (os error 2)").
Result<CapturedRun> run_captured(const std::vector<std::string>& argv);

// Standard streams inherited; only the exit status is looked at.
Result<ProcessExit> run_direct(const std::vector<std::string>& argv);

// Replaces this process's image with `path` run with `argv` (argv[0] included) and the same
// environment; returns only when that failed, with the system's error.
Error replace_process_image(const std::string& path, const std::vector<std::string>& argv);

// A child's standard error as callers show it: decoded as UTF-8 with replacement
// characters, white space stripped from both ends.
std::string decoded_stderr(const std::string& raw);

}  // namespace velmaron
