// The command line as a user meets it: texts, streams and exit statuses of the executable.

#include "blackbox/receiver_support.hpp"
#include "main/cli.hpp"

#include <gtest/gtest.h>

namespace velmaron::testing {
namespace {

// Runs the executable once for each row of a table and compares exit status, standard output and
// standard error exactly. The rows pin down that a refused option value leaves standard output
// empty, while an unknown argument puts its message on standard error and the usage on standard
// output, both with status 2.
TEST(CommandLineTexts, EachCaseHasItsExactOutputAndStatus) {
    const std::string usage = usage_text();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Arguments are judged from left to right and the first that settles the run wins: --version
    // before --bogus gives 0, the reverse gives 2, and a bad --channels beats a later --help.
    const Case cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"-h", "--bogus"}, 0, usage, ""},
        {{"-V"}, 0, "velmaron-receiver 0.2.0\n", ""},
        {{"--version", "--bogus"}, 0, "velmaron-receiver 0.2.0\n", ""},
        {{"--bogus", "--version"}, 2, usage, "unknown argument: --bogus\n\n"},
        {{"--name=x"}, 2, usage, "unknown argument: --name=x\n\n"},
        {{""}, 2, usage, "unknown argument: \n\n"},
        {{"-n"}, 2, "", "--name needs a value\n"},
        {{"--no-audio", "-g"}, 2, "", "--gain needs a value\n"},
        {{"--gain", "0"}, 2, "", "--gain needs a number in (0, 64]  (1 = unity, try 4)\n"},
        {{"--gain", "nan"}, 2, "", "--gain needs a number in (0, 64]  (1 = unity, try 4)\n"},
        {{"--channels", "2.0"}, 2, "", "--channels must be 1 or 2\n"},
        {{"--prefill-ms", "1000"}, 2, "", "--prefill-ms needs a number in [0, 1000)\n"},
        {{"--stats-secs", "0"}, 2, "", "--stats-secs needs a positive number\n"},
        {{"--mdns", "AUTO"}, 2, "", "--mdns takes auto|avahi|builtin|off\n"},
        {{"--autostart", "ON"}, 2, "", "--autostart needs on|off\n"},
        {{"--channels", "3", "--help"}, 2, "", "--channels must be 1 or 2\n"},
        {{"--quit"}, 0, "", ""},
        {{"--quit", "--bogus"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        RunResult r = run(receiver_argv(c.args));
        // Labels a failure with its row, as the checks carry on through the table.
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
}

}  // namespace
}  // namespace velmaron::testing
