// The host label: where it comes from, and how any raw name becomes a DNS-safe label.

#include "advertise/advertiser.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velmaron {
namespace {

using testing::TempDir;
using testing::write_file;

// One set of sources and the label they must give. An unset variable and an empty one are
// different inputs here, as are a missing file and an empty one.
struct LabelCase {
    const char* what;
    std::optional<std::string> computername;
    std::optional<std::string> hostname;
    std::optional<std::string> kernel_file;  // none: the file does not exist
    std::optional<std::string> etc_file;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description instead of
// a dump of the object's bytes.
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.what; }

class HostLabelSourcesTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(HostLabelSourcesTest, GivesTheLabel) {
    const LabelCase& c = GetParam();
    TempDir dir;
    HostLabelSources sources;
    sources.computername = c.computername;
    sources.hostname = c.hostname;
    // Both paths are set even when a case has no file, so the machine's own hostname files can't
    // leak into the result; the file is then simply absent from the temporary directory.
    sources.kernel_hostname_path = dir.file("kernel-hostname");
    sources.etc_hostname_path = dir.file("etc-hostname");
    if (c.kernel_file) write_file(sources.kernel_hostname_path, *c.kernel_file);
    if (c.etc_file) write_file(sources.etc_hostname_path, *c.etc_file);
    EXPECT_EQ(host_label_from(sources), c.expected) << c.what;
}

const std::nullopt_t none = std::nullopt;

// Sources are tried in the order COMPUTERNAME, HOSTNAME, kernel file, etc file. An empty
// COMPUTERNAME goes straight to the files, while one that is not UTF-8 still lets HOSTNAME answer.
// Only file contents are trimmed, so HOSTNAME "box\n" becomes "box-" but a file holding
// "from-kernel\n" gives "from-kernel". Some literals are split in two, as in "\x80" "b", because a
// hex escape would otherwise swallow a following letter that is also a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostLabelSourcesTest,
    ::testing::Values(
        LabelCase{"etc file trimmed, inner space replaced", none, none, none, " Kitchen PC \n", "Kitchen-PC"},
        LabelCase{"text before the first dot", "kitchen.example.org", none, none, none, "kitchen"},
        LabelCase{"leading dot leaves nothing", ".example.org", none, none, none, "Velmaron-PC"},
        LabelCase{"one dash per non-ASCII character", "\xc3\x9cn\xc3\xafz", none, none, none, "-n-z"},
        LabelCase{"one dash per non-ASCII scalar, not per byte", "\xc3\x9cn\xc3\xaf" "code-box", none, none, none,
                  "-n-code-box"},
        LabelCase{"four-byte character", "a\xf0\x9f\x98\x80" "b", none, none, none, "a-b"},
        LabelCase{"HOSTNAME is not trimmed", none, "box\n", "kernel", none, "box-"},
        LabelCase{"COMPUTERNAME is not trimmed", " box", none, none, none, "-box"},
        LabelCase{"empty COMPUTERNAME skips HOSTNAME", "", "box", "from-kernel\n", "from-etc", "from-kernel"},
        LabelCase{"COMPUTERNAME before HOSTNAME", "first", "second", "kernel", "etc", "first"},
        LabelCase{"COMPUTERNAME not UTF-8: HOSTNAME", "\xff\xfe", "box", "kernel", none, "box"},
        LabelCase{"HOSTNAME not UTF-8: the files", none, "b\xc3", "kernel", none, "kernel"},
        LabelCase{"empty HOSTNAME: the files", none, "", none, "etc", "etc"},
        LabelCase{"kernel file before etc file", none, none, "Kernel.Name\n", "etc", "Kernel"},
        LabelCase{"white-space-only kernel file counts as empty", none, none, " \t\r\n\v\f", "etc", "etc"},
        LabelCase{"kernel file not UTF-8 counts as empty", none, none, "bad\xff", "etc", "etc"},
        LabelCase{"Unicode white space is trimmed too", none, none, "\xc2\xa0" "box\xe2\x80\x83\n", none, "box"},
        LabelCase{"nothing anywhere", none, none, none, none, "Velmaron-PC"},
        LabelCase{"empty files", none, none, "", "\n", "Velmaron-PC"},
        LabelCase{"only a dot", "...", none, none, none, "Velmaron-PC"},
        LabelCase{"case kept, digits kept", "MyBox42_x", none, none, none, "MyBox42-x"}));

// A file that exists but can't be read must let the next source answer, just as a missing one
// does.
TEST(HostLabel, UnreadableFileCountsAsEmpty) {
    TempDir dir;
    HostLabelSources sources;
    sources.kernel_hostname_path = dir.path();  // a directory: opening it as a file fails
    sources.etc_hostname_path = dir.file("etc-hostname");
    write_file(sources.etc_hostname_path, "from-etc\n");
    EXPECT_EQ(host_label_from(sources), "from-etc");
}

// The public entry point reads the process environment and the real files.
TEST(HostLabel, ReadsTheEnvironmentAndTheSystemFiles) {
    const char* saved_computer = std::getenv("COMPUTERNAME");
    const char* saved_host = std::getenv("HOSTNAME");
    // Copied into strings because the pointers from getenv() may stop being valid once setenv() or
    // unsetenv() changes the variable.
    const std::optional<std::string> computer = saved_computer ? std::optional<std::string>(saved_computer) : none;
    const std::optional<std::string> host = saved_host ? std::optional<std::string>(saved_host) : none;

    ::setenv("COMPUTERNAME", "Env-Box.lan", 1);
    // The part from the first dot on is cut off, so "Env-Box.lan" leaves "Env-Box".
    EXPECT_EQ(host_label(), "Env-Box");
    ::unsetenv("COMPUTERNAME");
    ::setenv("HOSTNAME", "other box", 1);
    // HOSTNAME is reached only because COMPUTERNAME was just removed, not set to empty; the space
    // turns into a dash.
    EXPECT_EQ(host_label(), "other-box");
    ::unsetenv("HOSTNAME");
    // The right answer depends on the machine, so this compares with default sources, which carry
    // the default file paths, instead of a fixed text.
    EXPECT_EQ(host_label(), host_label_from(HostLabelSources{}));  // the real files

    // Both variables are unset by now, so only those that had a value need putting back. The
    // checks above are EXPECTs, which don't return early, so this also runs after a failure.
    if (computer) ::setenv("COMPUTERNAME", computer->c_str(), 1);
    if (host) ::setenv("HOSTNAME", host->c_str(), 1);
}

// Inputs include a zero-width space, a lone dash, a euro sign and a tab. The test checks the
// alphabet and that something is left, not the exact label.
TEST(HostLabel, IsAlwaysDnsSafe) {
    for (const char* raw : {"a b c", "x\xe2\x80\x8by", "-", "\xe2\x82\xac", "a..b", "tab\there"}) {
        HostLabelSources sources;
        sources.computername = raw;
        const std::string label = host_label_from(sources);
        // Needed before the loop, which would pass without checking anything on an empty label.
        ASSERT_FALSE(label.empty()) << raw;
        for (char c : label) {
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
                << raw << " gave " << label;
        }
    }
}

}  // namespace
}  // namespace velmaron
