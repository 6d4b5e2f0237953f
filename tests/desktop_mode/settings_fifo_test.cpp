// A FIFO in settings.txt's place: the start-up reads nothing from it and goes on, so that the
// running instance answers the control port (here Quit), and the save on Quit puts a
// regular settings file with the defaults in its place. In a private network of its own.

#include "support/child.hpp"
#include "support/desktop_session.hpp"
#include "ui_window/x_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace velmaron::testing {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFifo, TheStartDoesNotWaitOnItAndQuitSavesTheDefaultsInItsPlace) {
    DesktopSession session({});
    const std::string settings = *session.env().at("XDG_CONFIG_HOME") + "/velmaron/settings.txt";
    fs::create_directories(fs::path(settings).parent_path());
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);

    Child receiver({VELMARON_RECEIVER, "--tray", "--mdns", "off"}, session.child_options());
    ASSERT_TRUE(eventually([] { return udp_port_bound(45334); })) << receiver.err();
    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
    ASSERT_TRUE(fs::is_regular_file(settings));  // reading a FIFO would wait for a writer
    EXPECT_EQ(read_file(settings), "gain=1\nprefill_ms=100\ndevice=\n");
}

}  // namespace
}  // namespace velmaron::testing
