// install_desktop_files and the sign-in autostart operations, in a private home, with a
// stand-in systemctl that records its calls.

#include "common/paths.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/desktop_files.hpp"
#include "desktop/user_service.hpp"
#include "service/stub_commands.hpp"
#include "support/child.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaron::testing {
namespace {

namespace fs = std::filesystem;

const std::string kService = "velmaron-receiver.service";

std::string exe() { return program_to_rerun().value().named_path.value(); }
std::string icon_bytes() {
    return std::string(reinterpret_cast<const char*>(app_icon_png().data()), app_icon_png().size());
}
ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
// The files below the root; with `folders`, the folders too, each with a "/" at its end.
std::vector<std::string> tree(const std::string& root, bool folders = false) {
    std::vector<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        if (!e.is_directory()) {
            found.push_back(name);
        } else if (folders) {
            found.push_back(name + "/");
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

class DesktopFiles : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv env{{"HOME", home.path()}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
    std::string entry = home.file(".local/share/applications/velmaron.desktop");
    std::string icon = home.file(".local/share/icons/hicolor/256x256/apps/velmaron.png");
    std::string autostart = home.file(".config/autostart/velmaron.desktop");
};

TEST_F(DesktopFiles, InstallsIconAndEntryUnderHome) {
    install_desktop_files();
    EXPECT_EQ(tree(home.path()), (std::vector<std::string>{
                                     ".local/share/applications/velmaron.desktop",
                                     ".local/share/icons/hicolor/256x256/apps/velmaron.png"}));
    EXPECT_EQ(read_file(entry), format_desktop_entry_for(exe(), "--gui"));
    EXPECT_EQ(read_file(icon), icon_bytes());

    // The written icon is a 256 x 256 RGBA PNG to any reader.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, icon.c_str()));
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 256u);
    EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
    png_image_free(&image);
}

TEST_F(DesktopFiles, XdgDirectoriesComeFirst) {
    env.set("XDG_DATA_HOME", home.file("data"));
    env.set("XDG_CONFIG_HOME", home.file("config"));
    fs::create_directories(home.file("config/autostart"));
    write_file(home.file("config/autostart/velmaron.desktop"), "old\n");
    install_desktop_files();
    EXPECT_EQ(tree(home.path()), (std::vector<std::string>{
                                     "config/autostart/velmaron.desktop",
                                     "data/applications/velmaron.desktop",
                                     "data/icons/hicolor/256x256/apps/velmaron.png"}));
    EXPECT_EQ(read_file(home.file("config/autostart/velmaron.desktop")), format_autostart_entry_for(exe()));
}

TEST_F(DesktopFiles, NothingWithoutADataDirectory) {
    env.set("HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", home.file("config"));
    fs::create_directories(home.file("config/autostart"));
    write_file(home.file("config/autostart/velmaron.desktop"), "old\n");
    install_desktop_files();
    EXPECT_EQ(read_file(home.file("config/autostart/velmaron.desktop")), "old\n");
    EXPECT_EQ(tree(home.path()), std::vector<std::string>{"config/autostart/velmaron.desktop"});
}

TEST_F(DesktopFiles, StartsKeepWhatIsCurrentAndRewriteWhatIsStale) {
    install_desktop_files();
    const ino_t first = inode_of(entry);

    // Unchanged: the entry is not written again.
    install_desktop_files();
    EXPECT_EQ(inode_of(entry), first);

    // The executable moved (the entries name another path): both entries are rewritten, an
    // icon that is there stays as it is, however it looks.
    write_file(entry, format_desktop_entry_for("/old/place/velmaron-receiver", "--gui"));
    fs::create_directories(fs::path(autostart).parent_path());
    write_file(autostart, format_autostart_entry_for("/old/place/velmaron-receiver"));
    write_file(icon, "not the icon");
    install_desktop_files();
    EXPECT_EQ(read_file(entry), format_desktop_entry_for(exe(), "--gui"));
    EXPECT_EQ(read_file(autostart), format_autostart_entry_for(exe()));
    EXPECT_EQ(read_file(icon), "not the icon");
    EXPECT_EQ(tree(home.file(".config")), std::vector<std::string>{"autostart/velmaron.desktop"});
}

TEST_F(DesktopFiles, FailuresAreSilent) {
    // The data directory is a regular file: nothing can be made below it.
    write_file(home.file("data"), "");
    env.set("XDG_DATA_HOME", home.file("data"));
    install_desktop_files();
    EXPECT_EQ(tree(home.path()), std::vector<std::string>{"data"});
}

// Entries are replaced whole: a write stopped half-way keeps the old entry and leaves no
// temporary file beside it.
TEST_F(DesktopFiles, EntriesAreReplacedWholeOrNotAtAll) {
    const std::string stale = format_desktop_entry_for("/old/place/velmaron-receiver", "--gui");
    const std::string stale_autostart = format_autostart_entry_for("/old/place/velmaron-receiver");
    fs::create_directories(fs::path(entry).parent_path());
    fs::create_directories(fs::path(autostart).parent_path());
    write_file(entry, stale);
    write_file(autostart, stale_autostart);
    {
        FileSizeLimit limit(64);
        install_desktop_files();
        Status written = write_autostart_entry();
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error_text(), autostart + ": File too large (os error 27)");
    }
    EXPECT_EQ(read_file(entry), stale);
    EXPECT_EQ(read_file(autostart), stale_autostart);
    // Nor is a cut-off icon left where later starts would keep it.
    EXPECT_EQ(tree(home.path()), (std::vector<std::string>{".config/autostart/velmaron.desktop",
                                                           ".local/share/applications/velmaron.desktop"}));
}

// Entries kept as links into a dotfile repository: the files the links end at are brought
// up to date where they are, with the links and the files' modes kept.
TEST_F(DesktopFiles, LinkedEntriesAreRewrittenWhereTheyPointKeepingLinksAndModes) {
    const std::string repo = home.file("dotfiles");
    const std::string linked_entry = repo + "/velmaron.desktop";
    const std::string linked_autostart = repo + "/autostart.desktop";
    fs::create_directories(repo);
    fs::create_directories(fs::path(entry).parent_path());
    fs::create_directories(fs::path(autostart).parent_path());
    const auto make_stale = [](const std::string& path) {
        write_file(path, "[Desktop Entry]\nExec=/old/place/velmaron-receiver\n");
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    };
    make_stale(linked_entry);
    make_stale(linked_autostart);
    fs::create_symlink(linked_entry, entry);
    fs::create_symlink("../../dotfiles/autostart.desktop", autostart);
    const auto expect_linked = [&](const std::string& link, const std::string& target, const std::string& text) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(read_file(target), text);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << target;
    };

    install_desktop_files();
    expect_linked(entry, linked_entry, format_desktop_entry_for(exe(), "--gui"));
    expect_linked(autostart, linked_autostart, format_autostart_entry_for(exe()));

    // Turning sign-in start on writes through the link as well.
    make_stale(linked_autostart);
    ASSERT_TRUE(write_autostart_entry().ok());
    expect_linked(autostart, linked_autostart, format_autostart_entry_for(exe()));
    EXPECT_EQ(tree(repo), (std::vector<std::string>{"autostart.desktop", "velmaron.desktop"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(autostart).parent_path()), fs::directory_iterator()), 1);
}

// Run as root with a user's HOME, the user's links at the entry and the icon are not
// followed into a directory of root's: the files are made where the links were. Nor is the
// entry read through such a link: a root-only entry there that holds the very text would
// otherwise count as current and leave the link in place. Root's own files stay as they were.
TEST_F(DesktopFiles, AnotherUsersLinksAreReplacedNotFollowed) {
    ASSERT_EQ(::geteuid(), 0u) << "these tests run as root";
    const std::string locked = home.file("locked");
    fs::create_directory(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
    for (const bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "the entry's link to a root-only entry" : "dangling links");
        fs::remove_all(home.file(".local"));
        for (const std::string& link : {entry, icon}) {
            const std::string target = locked + "/" + fs::path(link).filename().string();
            if (planted && link == entry) write_file(target, format_desktop_entry_for(exe(), "--gui"));
            fs::create_directories(fs::path(link).parent_path());
            fs::create_symlink(target, link);
            ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        }
        const std::vector<std::string> in_locked = tree(locked);

        install_desktop_files();
        EXPECT_EQ(tree(locked), in_locked);
        if (planted) {
            EXPECT_EQ(read_file(locked + "/velmaron.desktop"), format_desktop_entry_for(exe(), "--gui"));
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
        EXPECT_EQ(read_file(entry), format_desktop_entry_for(exe(), "--gui"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(icon)));
        EXPECT_EQ(read_file(icon), icon_bytes());
    }
}

// The program that the takeover restarts and that the entries name, from the text of the
// link /proc/self/exe and whether a file stands at the path that text gives.
TEST(ProgramToRerun, AReplacedExecutableRunsFromItsPathAndARemovedOneFromItsImage) {
    struct Case {
        const char* link;
        bool undeleted_exists;
        std::string exec;
        std::optional<std::string> named;
    };
    const Case cases[] = {
        {"/opt/app/velmaron-receiver", false, "/opt/app/velmaron-receiver", "/opt/app/velmaron-receiver"},
        // An update put the new program in the old one's place.
        {"/opt/app/velmaron-receiver (deleted)", true, "/opt/app/velmaron-receiver", "/opt/app/velmaron-receiver"},
        // Removed: only the image this process holds is left, and no path names it.
        {"/opt/app/velmaron-receiver (deleted)", false, "/proc/self/exe", std::nullopt},
        // The words anywhere but at the end are part of a name.
        {"/opt/app (deleted)/velmaron-receiver", false, "/opt/app (deleted)/velmaron-receiver",
         "/opt/app (deleted)/velmaron-receiver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + (c.undeleted_exists ? ", replaced" : ""));
        const ProgramToRerun program = program_to_rerun_from(c.link, c.undeleted_exists);
        EXPECT_EQ(program.exec_path, c.exec);
        EXPECT_EQ(program.named_path, c.named);
    }
}

// What counts as the updated program at the path the kernel gives: a file this user may
// run, found through links (an update may leave the path a link to the new version's own
// directory). A file that cannot be run there is no update: rerunning it would fail.
TEST(ProgramToRerun, OnlyAFileThatCanRunCountsAsTheUpdate) {
    TempDir dir;
    const std::string path = dir.file("velmaron-receiver");
    const std::string elsewhere = dir.file("velmaron-2");
    const auto file = [](const std::string& at, mode_t mode) {
        write_file(at, "#!/bin/sh\n");
        ASSERT_EQ(::chmod(at.c_str(), mode), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        bool runnable;
    };
    const Case cases[] = {
        {"an executable file", [&] { file(path, 0755); }, true},
        {"a file without execute permission", [&] { file(path, 0644); }, false},
        {"a link to an executable file", [&] { file(elsewhere, 0755); fs::create_symlink(elsewhere, path); }, true},
        {"a link to a file without execute permission",
         [&] { file(elsewhere, 0644); fs::create_symlink(elsewhere, path); }, false},
        {"a directory", [&] { fs::create_directory(path); }, false},
        {"nothing", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        fs::remove_all(elsewhere);
        c.make();
        EXPECT_EQ(is_runnable_file(path), c.runnable);
    }
}

// A stand-in systemctl alone on PATH: is-enabled succeeds when `enabled`, disable answers
// with `disable_reply`, anything else fails. With `enabled` none there is no systemctl.
struct Systemctl {
    explicit Systemctl(std::optional<bool> enabled, StubReply disable_reply = {}) {
        if (!enabled) return;
        stubs.add("systemctl", StubReply{.status = 99},
                  {{{"--user", "is-enabled", "--quiet", kService}, StubReply{.status = *enabled ? 0 : 1}},
                   {{"--user", "disable", kService}, disable_reply}});
    }
    std::vector<StubCall> calls() const { return stubs.calls(); }

    StubCommands stubs;
    ScopedEnv path{{"PATH", stubs.bin_dir()}};
};

StubCall is_enabled() { return call("systemctl", {"--user", "is-enabled", "--quiet", kService}); }
StubCall disable() { return call("systemctl", {"--user", "disable", kService}); }

// The same for the folders on the way down from the base folders: run as root with a
// user's HOME, the user's link at a folder of the data or configuration directory leads no
// write and no removal into a directory of root's, not even of an empty folder, whether the
// start installs the entries, sign-in start is turned on or off, or the background service
// is set up or torn down. A link of root's own there is followed.
TEST_F(DesktopFiles, AnotherUsersFolderLinksLeadNoWriteOrRemoval) {
    ASSERT_EQ(::geteuid(), 0u) << "these tests run as root";
    constexpr uid_t kUser = 65534;
    const std::string unit = "user/" + kService;  // below the systemd folder
    struct Case {
        const char* name;
        bool xdg;           // XDG_DATA_HOME and XDG_CONFIG_HOME set, to the home's "data" and "config"
        std::string link;   // in the home, to the root-only directory
        uid_t link_owner;
        std::function<Status()> act;
        std::vector<std::string> in_locked_before, in_locked_after;
        std::optional<std::string> error;  // "{home}" stands for the home
    };
    const auto install = [] {
        install_desktop_files();
        return Status{};
    };
    const Case cases[] = {
        {"a start, the user's link at $XDG_DATA_HOME/applications", true, "data/applications", kUser, install, {}, {}},
        {"a start, the user's link at $XDG_DATA_HOME/icons", true, "data/icons", kUser, install, {}, {}},
        {"a start, the user's link at $HOME/.local", false, ".local", kUser, install, {}, {}},
        {"turning sign-in start on, the user's link at $XDG_CONFIG_HOME/autostart", true, "config/autostart", kUser,
         write_autostart_entry, {}, {}, "{home}/config/autostart: Permission denied (os error 13)"},
        {"turning sign-in start off, the user's link at $XDG_CONFIG_HOME/autostart", true, "config/autostart", kUser,
         [] { return set_autostart(false); }, {"velmaron.desktop"}, {"velmaron.desktop"},
         "{home}/config/autostart/velmaron.desktop: Permission denied (os error 13)"},
        {"tearing the service down, the user's link at $XDG_CONFIG_HOME/systemd", true, "config/systemd", kUser,
         tear_down_user_service, {unit}, {unit},
         "remove {home}/config/systemd/" + unit + ": Permission denied (os error 13)"},
        {"setting the service up, the user's link at $XDG_CONFIG_HOME/systemd", true, "config/systemd", kUser,
         [] { return install_user_service("/usr/bin/velmaron-receiver"); }, {}, {},
         "create unit dir: Permission denied (os error 13)"},
        {"a start, root's link at $XDG_DATA_HOME/applications", true, "data/applications", 0, install, {},
         {"velmaron.desktop"}},
        {"turning sign-in start off, root's link at $XDG_CONFIG_HOME/autostart", true, "config/autostart", 0,
         [] { return set_autostart(false); }, {"velmaron.desktop"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        TempDir locked;  // root's alone
        const std::string user_home = top.file("home");
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        for (const std::string& dir : {user_home, user_home + "/data", user_home + "/config"}) {
            fs::create_directories(dir);
            ASSERT_EQ(::chown(dir.c_str(), kUser, kUser), 0);
        }
        for (const std::string& file : c.in_locked_before) {
            fs::create_directories(fs::path(locked.file(file)).parent_path());
            write_file(locked.file(file), "root's own\n");
        }
        const std::string link = user_home + "/" + c.link;
        fs::create_symlink(locked.path(), link);
        ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
        Systemctl systemctl(false);
        ScopedEnv case_env{{"HOME", user_home},
                           {"XDG_DATA_HOME", c.xdg ? std::optional(user_home + "/data") : std::nullopt},
                           {"XDG_CONFIG_HOME", c.xdg ? std::optional(user_home + "/config") : std::nullopt}};

        const Status done = c.act();
        std::optional<std::string> error = c.error;
        if (const size_t at = error ? error->find("{home}") : std::string::npos; at != std::string::npos)
            error->replace(at, 6, user_home);
        EXPECT_EQ(done.ok() ? std::nullopt : std::optional(done.error_text()), error);
        std::vector<std::string> expected = c.in_locked_after;
        for (const std::string& file : c.in_locked_after) {
            for (fs::path folder = fs::path(file).parent_path(); !folder.empty(); folder = folder.parent_path())
                expected.push_back(folder.string() + "/");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree(locked.path(), true), expected);
        for (const std::string& file : c.in_locked_after) {
            if (std::find(c.in_locked_before.begin(), c.in_locked_before.end(), file) != c.in_locked_before.end()) {
                EXPECT_EQ(read_file(locked.file(file)), "root's own\n") << file;
            }
        }
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

using SignInStart = DesktopFiles;

TEST_F(SignInStart, TurningOnWritesTheEntryAndSwitchesTheServiceOff) {
    struct Case {
        const char* what;
        bool service_enabled;
        StubReply disable_reply;
        std::vector<StubCall> calls;
    };
    const Case cases[] = {
        {"service not enabled", false, {}, {is_enabled()}},
        {"service enabled", true, {}, {is_enabled(), disable()}},
        {"service enabled, disabling fails", true, StubReply{.status = 1, .err = "Access denied\n"},
         {is_enabled(), disable()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Systemctl systemctl(c.service_enabled, c.disable_reply);
        fs::remove_all(home.file(".config"));

        Status on = set_autostart(true);
        EXPECT_TRUE(on.ok()) << on.error_text();
        EXPECT_EQ(read_file(autostart), format_autostart_entry_for(exe()));
        EXPECT_EQ(systemctl.calls(), c.calls);
        EXPECT_TRUE(autostart_enabled());
    }
}

TEST_F(SignInStart, TurningOnFailsWhereTheEntryCannotBeWritten) {
    Systemctl systemctl(true);
    {
        ScopedEnv none{{"HOME", std::nullopt}};
        Status s = set_autostart(true);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error_text(), "HOME is not set");
        EXPECT_EQ(write_autostart_entry().error_text(), "HOME is not set");
    }
    {
        write_file(home.file(".config"), "a file, not a directory");
        Status s = set_autostart(true);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error_text(), home.file(".config/autostart") + ": Not a directory (os error 20)");
        fs::remove(home.file(".config"));
    }
    {
        fs::create_directories(autostart);  // a directory where the entry belongs
        Status s = set_autostart(true);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error_text(), autostart + ": Is a directory (os error 21)");
        EXPECT_EQ(tree(home.file(".config")), std::vector<std::string>{});
    }
    EXPECT_EQ(systemctl.calls(), std::vector<StubCall>{});
}

TEST_F(SignInStart, TurningOff) {
    struct Case {
        const char* what;
        bool entry_present;
        bool service_enabled;
        StubReply disable_reply;
        std::optional<std::string> error;
        std::vector<StubCall> calls;
    };
    const Case cases[] = {
        {"nothing on", false, false, {}, std::nullopt, {is_enabled()}},
        {"entry only", true, false, {}, std::nullopt, {is_enabled()}},
        {"entry and service", true, true, {}, std::nullopt, {is_enabled(), disable()}},
        {"service only, disabling fails", false, true,
         StubReply{.status = 1, .err = "Failed to disable unit: Access denied\n"},
         "Failed to disable unit: Access denied", {is_enabled(), disable()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Systemctl systemctl(c.service_enabled, c.disable_reply);
        if (c.entry_present) {
            ASSERT_TRUE(write_autostart_entry().ok());
        }

        Status off = set_autostart(false);
        EXPECT_EQ(off.ok() ? std::nullopt : std::optional(off.error_text()), c.error);
        EXPECT_FALSE(fs::exists(autostart));
        EXPECT_EQ(systemctl.calls(), c.calls);
    }
}

TEST_F(SignInStart, TurningOffStopsWhenTheEntryCannotBeRemoved) {
    Systemctl systemctl(true);
    fs::create_directories(autostart + "/inside");  // not removable as a file
    Status s = set_autostart(false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error_text(), autostart + ": Is a directory (os error 21)");
    EXPECT_EQ(systemctl.calls(), std::vector<StubCall>{});
}

TEST_F(SignInStart, EnabledByTheEntryOrByTheService) {
    struct Case {
        const char* what;
        bool entry_present;
        std::optional<bool> service_enabled;  // none: no systemctl at all
        bool home_set;
        bool expected;
    };
    const Case cases[] = {
        {"entry present", true, false, true, true},
        {"service enabled", false, true, true, true},
        {"neither", false, false, true, false},
        {"no systemctl", false, std::nullopt, true, false},
        {"no configuration directory, service enabled", false, true, false, true},
        {"no configuration directory, service not enabled", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Systemctl systemctl(c.service_enabled);
        fs::remove_all(home.file(".config"));
        if (c.entry_present) {
            ASSERT_TRUE(write_autostart_entry().ok());
        }
        env.set("HOME", c.home_set ? std::optional(home.path()) : std::nullopt);
        EXPECT_EQ(autostart_enabled(), c.expected);
        // A present entry answers without asking the service manager.
        if (c.entry_present) {
            EXPECT_EQ(systemctl.calls(), std::vector<StubCall>{});
        }
        env.set("HOME", home.path());
    }
}

TEST_F(SignInStart, NoSystemctlAtAll) {
    Systemctl systemctl(std::nullopt);
    EXPECT_TRUE(set_autostart(true).ok());
    EXPECT_TRUE(fs::exists(autostart));
    EXPECT_TRUE(set_autostart(false).ok());
    EXPECT_FALSE(fs::exists(autostart));
    EXPECT_FALSE(autostart_enabled());
}

}  // namespace
}  // namespace velmaron::testing
