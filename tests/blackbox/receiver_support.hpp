/*
 * Puts a program's path in front of a test's arguments: the receiver's list goes back to the
 * caller, while the sender is run at once.
 */
#pragma once
// Runs the built receiver and the test sender.

#include "support/child.hpp"

#include <regex>
#include <string>
#include <vector>

namespace velmaron::testing {

inline std::vector<std::string> receiver_argv(std::vector<std::string> args) {
    args.insert(args.begin(), VELMARON_RECEIVER);
    return args;
}

inline RunResult send_datagrams(std::vector<std::string> args) {
    args.insert(args.begin(), VELMARON_SENDER);
    return run(std::move(args));
}

inline size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    // Stepping on by one counts overlapping matches: "aa" is found twice in "aaa".
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
    return n;
}

}  // namespace velmaron::testing
