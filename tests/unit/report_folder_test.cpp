// The report folder of the sanitized build (support/sanitizer_reports.hpp) as a test process
// leaves it when it dies of a finding of its own: this program runs itself again as such a
// process, and looks for the folder that process was given.

#include "support/child.hpp"
#include "support/sanitizer_reports.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace velmaron::testing {
namespace {

// Set for a run of this program that plays the dying test process; its value says how.
constexpr const char* kPlayTheDyingProcess = "VELMARON_PLAY_THE_DYING_PROCESS";
const std::string kAlone = "alone";
const std::string kAfterAChildReported = "after-a-child-reported";
// How that run says where its children's reports go.
const std::string kFolderLine = "report folder: ";

std::string own_program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Where this process's children are told to leave their reports: the folder of the last
// log_path in ASAN_OPTIONS (a later setting overrides an earlier one).
std::string folder_given_to_children() {
    const char* value = std::getenv("ASAN_OPTIONS");
    const std::string options = value ? value : "";
    const size_t at = options.rfind("log_path=");
    if (at == std::string::npos) return "";
    const size_t begin = at + std::string("log_path=").size();
    const std::string path = options.substr(begin, options.find(':', begin) - begin);
    return std::filesystem::path(path).parent_path().string();
}

RunResult run_dying_process(const std::string& how, ChildOptions options = {}) {
    options.env[kPlayTheDyingProcess] = how;
    return run({own_program(), "--gtest_filter=ReportFolder.*"}, options);
}

// Says where its folder is, lets a child of its own die into it if asked to, then reads past
// the end of a heap block.
void die_of_a_finding(const std::string& how) {
    std::printf("%s%s\n", kFolderLine.c_str(), folder_given_to_children().c_str());
    std::fflush(stdout);
    if (how == kAfterAChildReported) (void)run_dying_process(kAlone);
    std::vector<int> one(1);
    volatile int past_the_end = one.data()[1];
    (void)past_the_end;
}

TEST(ReportFolder, GoesWithATestProcessThatDiesOfAFindingOfItsOwnAfterShowingItsChildrensReports) {
    if (const char* how = std::getenv(kPlayTheDyingProcess)) {
        die_of_a_finding(how);
        return;
    }
    for (const std::string& how : {kAlone, kAfterAChildReported}) {
        SCOPED_TRACE(how);
        ChildOptions options;
        // Its own report stays on its standard error, where this test reads it.
        options.env = sanitizer_reports_on_own_stderr();
        const RunResult dying = run_dying_process(how, options);

        EXPECT_NE(dying.err.find("AddressSanitizer: heap-buffer-overflow"), std::string::npos) << dying.err;
        EXPECT_EQ(dying.err.find(kChildReportIntro) != std::string::npos, how == kAfterAChildReported) << dying.err;
        const size_t line = dying.out.find(kFolderLine);
        ASSERT_NE(line, std::string::npos) << dying.out << dying.err;
        const size_t begin = line + kFolderLine.size();
        const std::string folder = dying.out.substr(begin, dying.out.find('\n', begin) - begin);
        ASSERT_FALSE(folder.empty()) << dying.out;
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);  // also where the check above failed
    }
}

}  // namespace
}  // namespace velmaron::testing
