#pragma once
// Stand-ins for the external commands the program runs (systemctl, loginctl, firewall-cmd):
// small scripts in a directory of their own, put first (and alone) on PATH. Every call is
// recorded in a file of its own, one argument per line, so that blanks and empty arguments
// stay visible, together with what the command found on its standard input. Each stand-in
// answers with a reply chosen by its exact argument list.

#include "support/child.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmaron::testing {

struct StubReply {
    int status = 0;
    std::string out;          // written to standard output
    std::string err;          // written to standard error (after any flood)
    size_t flood_bytes = 0;   // first this many 'e' to standard error, then as many 'o' to output
    int signal = 0;           // when not 0: ends itself with this signal instead of exiting
    bool remove_self = false; // deletes its own file, so that later calls cannot start it
};

struct StubCall {
    std::string program;
    std::vector<std::string> args;
    std::string input;  // what it read from its standard input
    std::string sigign; // the SigIgn mask from /proc/<pid>/status, as hex text

    bool operator==(const StubCall& other) const {
        return program == other.program && args == other.args;
    }
};

class StubCommands {
public:
    StubCommands();

    // Installs `program`; a call whose arguments equal one of `by_args` gets that reply,
    // any other call gets `fallback`.
    void add(const std::string& program, StubReply fallback = {},
             const std::vector<std::pair<std::vector<std::string>, StubReply>>& by_args = {});
    // A file of that name that cannot be executed.
    void add_not_executable(const std::string& program);

    const std::string& bin_dir() const { return bin_; }
    // PATH holding the stand-ins alone: a program that is not installed here is absent.
    std::map<std::string, std::optional<std::string>> env() const { return {{"PATH", bin_}}; }

    std::vector<StubCall> calls() const;

private:
    TempDir dir_;
    std::string bin_, log_, replies_;
    int reply_count_ = 0;
};

inline StubCall call(std::string program, std::vector<std::string> args) {
    StubCall c;
    c.program = std::move(program);
    c.args = std::move(args);
    return c;
}

// Single-quotes a text for the shell.
std::string shell_quote(const std::string& text);

std::ostream& operator<<(std::ostream& os, const StubCall& call);

}  // namespace velmaron::testing
