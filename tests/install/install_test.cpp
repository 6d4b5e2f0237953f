// The program as `cmake --install` puts it under a prefix: the executable alone, in bin/,
// and that copy runs on its own and points the desktop's entries at itself rather than at
// the build tree it came from.

#include "common/product.hpp"
#include "service/stub_commands.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

namespace velmaron::testing {
namespace {

namespace fs = std::filesystem;

// Every file below the directory, as paths relative to it.
std::set<std::string> files_below(const std::string& dir) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_directory()) found.insert(fs::relative(entry.path(), dir).string());
    }
    return found;
}

// This build installed into a fresh prefix.
class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        ChildOptions options;
        options.env = {{"DESTDIR", std::nullopt}};  // install into the prefix itself
        const RunResult r = run({VELMARON_CMAKE, "--install", VELMARON_BUILD_DIR, "--prefix", prefix()},
                                options, std::chrono::seconds(120));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(fs::exists(program())) << "nothing installed at " << program() << "\n" << r.out;
    }

    std::string prefix() const { return dir_.file("prefix"); }
    std::string program() const { return prefix() + "/bin/" + kProgramName; }

private:
    TempDir dir_;
};

TEST_F(Installed, IsTheProgramAloneInBinAndRuns) {
    EXPECT_EQ(files_below(prefix()), std::set<std::string>{std::string("bin/") + kProgramName});
    const RunResult r = run({program(), "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kProgramName) + " " + kVersion + "\n");
    EXPECT_EQ(r.err, "");
}

// --setup-desktop from the installed copy, in a home of its own with the default base
// directories (no XDG variables) and a stand-in systemctl (the background service is not
// enabled): the entries run the installed path, and these three files are all it writes.
TEST_F(Installed, SetupDesktopPointsTheEntriesAtTheInstalledProgram) {
    TempDir home;
    StubCommands stubs;
    StubReply not_enabled;
    not_enabled.status = 1;
    stubs.add("systemctl", not_enabled);
    ChildOptions options;
    options.env = {{"HOME", home.path()},
                   {"PATH", stubs.bin_dir()},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"XDG_DATA_HOME", std::nullopt}};

    const RunResult r = run({program(), "--setup-desktop"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");

    const std::string entry = ".local/share/applications/velmaron.desktop";
    const std::string icon = ".local/share/icons/hicolor/256x256/apps/velmaron.png";
    const std::string autostart = ".config/autostart/velmaron.desktop";
    EXPECT_EQ(files_below(home.path()), (std::set<std::string>{entry, icon, autostart}));

    const std::string installed = fs::canonical(program()).string();
    const std::string desktop_text = read_file(home.file(entry));
    EXPECT_NE(desktop_text.find("\nExec=\"" + installed + "\" --gui\n"), std::string::npos) << desktop_text;
    const std::string autostart_text = read_file(home.file(autostart));
    EXPECT_NE(autostart_text.find("\nExec=\"" + installed + "\" --tray\n"), std::string::npos)
        << autostart_text;
}

}  // namespace
}  // namespace velmaron::testing
