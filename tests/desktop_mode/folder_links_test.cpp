// The executable started by root with a user's folders (as sudo -E leaves them), where the
// user made the settings folder and the entries' folder links into a directory of root's:
// neither the start nor the save on quit writes anything there.

#include "service/stub_commands.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace velmaron::testing {
namespace {

namespace fs = std::filesystem;

TEST(FolderLinks, ARootStartWritesNothingWhereTheUsersFolderLinksPoint) {
    ASSERT_EQ(::geteuid(), 0u) << "these tests run as root";
    TempDir top;
    TempDir locked;  // root's alone
    StubCommands stubs;
    const std::string home = top.file("home"), config = top.file("config"), data = top.file("data");
    for (const auto& [dir, link] : {std::pair{home, ""}, {config, "velmaron"}, {data, "applications"}}) {
        fs::create_directories(dir);
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        if (*link == '\0') continue;
        fs::create_symlink(locked.path(), dir + "/" + link);
        ASSERT_EQ(::lchown((dir + "/" + link).c_str(), 65534, 65534), 0);
    }
    fs::create_directories(top.file("run"));
    ChildOptions options;
    options.env = {{"HOME", home},
                   {"XDG_CONFIG_HOME", config},
                   {"XDG_DATA_HOME", data},
                   {"XDG_RUNTIME_DIR", top.file("run")},
                   {"PATH", stubs.bin_dir()},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                   {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + top.file("no-system-bus")},
                   {"PIPEWIRE_REMOTE", std::nullopt},
                   {"PIPEWIRE_RUNTIME_DIR", std::nullopt}};

    Child instance({VELMARON_RECEIVER, "--tray", "--mdns", "off"}, options);
    // Without PipeWire the source's thread reports its failure: the start-up has passed the
    // settings and the files by then.
    ASSERT_TRUE(instance.wait_err("audio: cannot connect to PipeWire")) << instance.err();
    EXPECT_TRUE(fs::exists(data + "/icons/hicolor/256x256/apps/velmaron.png")) << "the start installs the icon";
    EXPECT_TRUE(fs::is_empty(locked.path()));

    const RunResult quit = run({VELMARON_RECEIVER, "--quit"}, options);
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(instance.wait_exit(), 0) << instance.err();
    EXPECT_TRUE(fs::is_empty(locked.path())) << "the save on quit";
    EXPECT_TRUE(fs::is_symlink(config + "/velmaron"));
    EXPECT_TRUE(fs::is_symlink(data + "/applications"));
}

}  // namespace
}  // namespace velmaron::testing
