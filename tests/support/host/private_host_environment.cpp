// Linked into every test program: before its first test, the process moves onto a host of
// its own (see support/private_host.hpp), and in a build with the sanitizers it fails a test
// on any sanitizer report of a process the test started (see support/sanitizer_reports.hpp).
// Listing the tests does neither.

#include "support/private_host.hpp"
#include "support/sanitizer_reports.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace velmaron::testing {
namespace {

void fail_on_child_reports() {
    for (const std::string& report : take_child_reports()) {
        ADD_FAILURE() << kChildReportIntro << report;
    }
}

// Called at the end of every test while the test is still the current one, so the report
// fails it. GoogleTest calls OnTestEnd on its listeners newest first: appended after the
// result printer, this one runs before the printer gives its verdict.
class ChildReportListener final : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override { fail_on_child_reports(); }
};

class PrivateHostEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        try {
            enter_private_host();
        } catch (const std::exception& e) {
            // Every test needs the host: a failure here would only make GoogleTest skip them
            // all, and a run with nothing run must not pass.
            std::fflush(stdout);
            std::fprintf(stderr,
                         "no host of the test's own (%s): the tests need network and mount "
                         "namespaces of their own; run them as root (sudo scripts/test.sh) or in a "
                         "container allowed to make namespaces\n",
                         e.what());
            std::fflush(nullptr);
            ::_exit(1);
        }
        if (collect_child_reports() && !listening_) {
            ::testing::UnitTest::GetInstance()->listeners().Append(new ChildReportListener);
            listening_ = true;
        }
    }

    // Inside RUN_ALL_TESTS, so also in programs whose main ends with _exit: reports that came
    // after the last test (from a test suite's teardown, or a child that ended late) fail the
    // program.
    void TearDown() override {
        fail_on_child_reports();
        stop_collecting_child_reports();
    }

private:
    bool listening_ = false;  // SetUp runs again on every repetition of the tests
};

[[maybe_unused]] ::testing::Environment* const kPrivateHost =
    ::testing::AddGlobalTestEnvironment(new PrivateHostEnvironment);

}  // namespace
}  // namespace velmaron::testing
