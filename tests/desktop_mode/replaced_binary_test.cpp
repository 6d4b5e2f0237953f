// A package update replaces the executable under the running window: the kernel then names
// the running image "PATH (deleted)". The takeover restarts the program at PATH, and every
// entry it writes names PATH; with nothing left at PATH the takeover restarts the image the
// process still holds, and no entry names the deleted file. Real Xvfb, openbox and a
// stand-in systemctl; in a private network of its own.

#include "service/doctor_support.hpp"
#include "service/stub_commands.hpp"
#include "support/child.hpp"
#include "support/desktop_session.hpp"
#include "ui_window/window_controls.hpp"
#include "ui_window/x_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace velmaron::testing {
namespace {

namespace fs = std::filesystem;

class ReplacedBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        stubs.add("systemctl");  // every call succeeds: the background service is active and enabled
        fs::copy_file(VELMARON_RECEIVER, exe);
    }

    std::string config_file(const std::string& name) const { return *session.env().at("XDG_CONFIG_HOME") + "/" + name; }
    std::string data_file(const std::string& name) const { return *session.env().at("XDG_DATA_HOME") + "/" + name; }

    // Starts the copy with --gui while the audio port is held, lets `change` act on its file,
    // clicks "Use this window instead", and expects the process replaced by a desktop
    // instance run as `expected_argv` that owns both ports and opens its window; then quits
    // it. `running_image` holds what its /proc/PID/exe said.
    void take_over_after(const std::function<void()>& change, const std::vector<std::string>& expected_argv) {
        ChildOptions options = session.child_options();
        options.env["PATH"] = stubs.bin_dir() + ":" + std::getenv("PATH");
        UniqueFd held = hold_audio_port();
        Child receiver({exe, "--gui", "--mdns", "off"}, options);
        const std::string id = wait_for_window(session);
        ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
        ASSERT_TRUE(receiver.wait_err("is held by the background service")) << receiver.err();
        std::optional<std::pair<int, int>> button;
        ASSERT_TRUE(wait_for_image(session, id, [&](const Image& image) {
            return (button = notice_button_centre(image)).has_value();
        })) << "no button in a notice";

        change();
        held.reset();  // the service lets go of the port as it stops
        click(session, id, *button);

        const pid_t pid = receiver.pid();
        EXPECT_TRUE(eventually([&] {
            return cmdline_of(pid) == expected_argv && process_owns_udp_port(pid, 45333) &&
                   process_owns_udp_port(pid, 45334);
        })) << receiver.err();
        running_image = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string();
        EXPECT_TRUE(eventually([&] { return velmaron_windows(session).size() == 1; }));
        send_control("VXC1-QUIT");
        EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
    }

    StubCommands stubs;
    DesktopSession session{{.display = true, .window_manager = true}};
    TempDir bin;
    const std::string exe = bin.file("velmaron-receiver");
    std::string running_image;
};

TEST_F(ReplacedBinaryTest, AfterAnUpdateTheTakeoverRunsAndTheEntriesNameTheUpdatedFile) {
    take_over_after(
        [&] {
            fs::copy_file(exe, exe + ".new");
            fs::rename(exe + ".new", exe);
        },
        {exe, "--gui"});
    EXPECT_EQ(running_image, exe);
    const std::string autostart = read_file(config_file("autostart/velmaron.desktop"));
    EXPECT_NE(autostart.find("\nExec=\"" + exe + "\" --tray\n"), std::string::npos) << autostart;
    const std::string entry = read_file(data_file("applications/velmaron.desktop"));
    EXPECT_NE(entry.find("\nExec=\"" + exe + "\" --gui\n"), std::string::npos) << entry;
}

TEST_F(ReplacedBinaryTest, WithTheFileGoneTheTakeoverRunsTheHeldImageAndNoEntryNamesTheDeletedFile) {
    take_over_after([&] { fs::remove(exe); }, {"/proc/self/exe", "--gui"});
    EXPECT_EQ(running_image, exe + " (deleted)");
    // No path would start the program: a new autostart entry names it alone, and the desktop
    // entry written at the first start is left as it was.
    const std::string autostart = read_file(config_file("autostart/velmaron.desktop"));
    EXPECT_NE(autostart.find("\nExec=\"velmaron-receiver\" --tray\n"), std::string::npos) << autostart;
    const std::string entry = read_file(data_file("applications/velmaron.desktop"));
    EXPECT_NE(entry.find("\nExec=\"" + exe + "\" --gui\n"), std::string::npos) << entry;
}

}  // namespace
}  // namespace velmaron::testing
