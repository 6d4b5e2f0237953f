#pragma once
// Console output for people. Each line goes out with one write() call, unbuffered, so a
// reader behind a pipe or the journal sees it at once and lines of different threads
// never interleave.

#include <fmt/format.h>

#include <string_view>

namespace velmaron {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

template <class... Args>
void out_line(fmt::format_string<Args...> f, Args&&... args) {
    write_stdout(fmt::format(f, std::forward<Args>(args)...) + "\n");
}

template <class... Args>
void err_line(fmt::format_string<Args...> f, Args&&... args) {
    write_stderr(fmt::format(f, std::forward<Args>(args)...) + "\n");
}

}  // namespace velmaron
