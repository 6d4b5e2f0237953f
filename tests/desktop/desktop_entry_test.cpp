// The desktop entry's text, checked against the desktop's own tools: desktop-file-validate
// accepts it, and a real launcher (gio launch) runs exactly the executable it names, with
// "--gui", whatever characters the executable's path holds.

#include "desktop/desktop_files.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace velmaron::testing {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntryText, ElevenLinesForAPlainPath) {
    EXPECT_EQ(format_desktop_entry_for("/opt/app/velmaron-receiver", "--gui"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Velmaron\n"
              "GenericName=Wireless microphone\n"
              "Comment=Use your phone as a wireless microphone\n"
              "Exec=\"/opt/app/velmaron-receiver\" --gui\n"
              "Icon=velmaron\n"
              "Terminal=false\n"
              "Categories=AudioVideo;Audio;\n"
              "Keywords=microphone;mic;phone;iphone;android;\n"
              "StartupWMClass=velmaron\n");
    EXPECT_EQ(format_autostart_entry_for("/opt/app/velmaron-receiver"),
              format_desktop_entry_for("/opt/app/velmaron-receiver", "--tray") +
                  "X-GNOME-Autostart-enabled=true\n");
}

TEST(DesktopEntryText, ExecQuotingOfSpecialCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/my apps/velmaron-receiver", R"("/opt/my apps/velmaron-receiver" --gui)"},
        {"/opt/a\"b", R"("/opt/a\\"b" --gui)"},
        {"/opt/a`b", R"("/opt/a\\`b" --gui)"},
        {"/opt/a$HOME", R"("/opt/a\\$HOME" --gui)"},
        {"/opt/a\\b", R"("/opt/a\\\\b" --gui)"},
        {"/opt/a\tb\nc\rd", R"("/opt/a\tb\nc\rd" --gui)"},
        {"/opt/caf\xe9", "\"/opt/caf\xEF\xBF\xBD\" --gui"},
        // A % path goes to the shell as an argument: GLib launchers look for the program
        // before they undo %%.
        {"/opt/100%/velmaron-receiver",
         R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/opt/100%%/velmaron-receiver" --gui)"},
    };
    for (const auto& [path, exec] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(desktop_exec_value(path, "--gui"), exec);
    }
}

// Directory names that a launcher could misread, one at a time and all together.
const char* const kAwkwardNames[] = {
    "plain",
    "with space",
    "double\"quote",
    "single'quote",
    "back`tick",
    "dollar$HOME",
    "back\\slash",
    "percent%u",
    "percent%%two",
    "tab\there",
    "line\nfeed",
    "all \" ` $ \\ % ' ;=",
};

// A stand-in for the receiver that records its arguments, NUL-separated.
std::string install_recorder(const std::string& dir, const std::string& record) {
    fs::create_directories(dir);
    const std::string exe = dir + "/velmaron-receiver";
    write_file(exe, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record + "'\n");
    ::chmod(exe.c_str(), 0755);
    return exe;
}

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

TEST(DesktopEntryConsumers, ValidatorAcceptsBothEntries) {
    TempDir dir;
    for (const char* name : kAwkwardNames) {
        SCOPED_TRACE(name);
        const std::string exe = dir.path() + "/" + name + "/velmaron-receiver";
        const std::pair<std::string, std::string> entries[] = {
            {"velmaron.desktop", format_desktop_entry_for(exe, "--gui")},
            {"autostart.desktop", format_autostart_entry_for(exe)},
        };
        for (const auto& [file, text] : entries) {
            write_file(dir.file(file), text);
            RunResult r = run({"desktop-file-validate", dir.file(file)}, {.merge_stderr = true});
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(DesktopEntryConsumers, GioLaunchRunsExactlyTheExecutable) {
    TempDir dir;
    const std::string record = dir.file("argv");
    const std::string entry = dir.file("data/applications/velmaron.desktop");
    fs::create_directories(fs::path(entry).parent_path());
    for (const char* name : kAwkwardNames) {
        SCOPED_TRACE(name);
        const std::string exe = install_recorder(dir.path() + "/bin/" + name, record);
        fs::remove(record);
        write_file(entry, format_desktop_entry_for(exe, "--gui"));
        // No session bus and no display: the launcher only parses the entry and starts it.
        // Its caches go to the test's own home.
        RunResult r = run({"gio", "launch", entry},
                          {.env = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt},
                                   {"HOME", dir.path()}, {"XDG_CACHE_HOME", std::nullopt},
                                   {"XDG_DATA_HOME", dir.file("data")}},
                           .merge_stderr = true});
        ASSERT_EQ(r.status, 0) << r.out;
        // The launcher does not wait for the program it starts.
        ASSERT_TRUE(eventually([&] {
            return fs::exists(record) && split_nul(read_file(record)).size() == 2;
        }));
        EXPECT_EQ(split_nul(read_file(record)), (std::vector<std::string>{exe, "--gui"}));
    }
}

}  // namespace
}  // namespace velmaron::testing
