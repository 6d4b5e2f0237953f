#pragma once
// Sanitizer reports of the processes a test starts (the receiver, the test sender, whatever
// they start in turn). In a build with the sanitizers each test process points its children
// at a report folder of its own, through ASAN_OPTIONS and UBSAN_OPTIONS, and turns every
// report found there into a failure of the test that was running
// (host/private_host_environment.cpp): most tests never read a child's standard error, and a
// child that dies of a finding may leave nothing else behind. The test process's own reports
// keep going to its standard error and fail it by its exit status; one that ends it removes the
// folder first, after showing there what the children reported into it.

#include "support/child.hpp"

#include <string>
#include <vector>

namespace velmaron::testing {

// Makes the folder and points this process's environment (so every child started from now
// on) at it. False, doing nothing, in a build without the sanitizers. Throws on failure.
bool collect_child_reports();

// Every report written since the last call, each with the file it came in; the files are
// removed. Empty when nothing was reported or nothing is collected.
std::vector<std::string> take_child_reports();

// What comes before each of those reports wherever one is shown.
inline constexpr const char* kChildReportIntro = "a process the test started reported a sanitizer finding in ";

// Gives the environment back its own sanitizer options and removes the folder, so that a
// child started later reports on its own standard error.
void stop_collecting_child_reports();

// For ChildOptions::env: the sanitizer options this process started with, so that the child
// reports on its own standard error, for a test that provokes a report and reads it there.
// Empty when nothing is collected.
EnvOverrides sanitizer_reports_on_own_stderr();

}  // namespace velmaron::testing
