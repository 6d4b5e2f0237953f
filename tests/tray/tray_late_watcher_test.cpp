// The real program in desktop mode with a session bus but no display, so every Show fails
// to open the window: whether the process then ends (status 1) or waits on tells whether it
// counts a tray as up at that moment. The watcher comes after the program, goes away, or
// owns its name without ever answering.
// Runs in a private network of its own, so the fixed UDP ports are this test's alone.

#include "support/child.hpp"
#include "support/desktop_session.hpp"
#include "tray/tray_peers.hpp"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmaron {
namespace {

using namespace testing;

const std::string kWatcherName = "org.kde.StatusNotifierWatcher";
const std::string kCouldNotOpen = "Velmaron window could not open: ";

class LateWatcherTest : public ::testing::Test {};

std::string item_name(const Child& app) { return "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1"; }

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The program's exit status once it has ended, with everything it wrote read by then: its end
// can be seen before its last line has come through the pipe. None while it runs on.
std::optional<int> end_of(Child& app, std::chrono::milliseconds timeout) {
    const std::optional<int> status = app.wait_exit(timeout);
    if (status) app.join_readers();
    return status;
}

// A click as a host sends it; true once it is on the bus. What these tests read is what the
// click does (the window's line, the program's end), not the item's answer to it.
bool click(const DesktopSession& session, std::vector<std::string> call) {
    call.insert(call.begin(), {"--expect-reply=no", "call"});
    return busctl_ok(session, std::move(call));
}

// A primary click on the icon: the program's Show.
bool click_icon(const DesktopSession& session, const std::string& item) {
    return click(session, {item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", "0", "0"});
}

bool click_menu_quit(const DesktopSession& session, const std::string& item) {
    const auto id = menu_id(menu_rows(session, item), "Quit Velmaron");
    return id && click(session, {item, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", std::to_string(*id),
                                 "clicked", "s", "", "0"});
}

TEST_F(LateWatcherTest, AWatcherThatTakesTheItemAfterTheStartCountsAsATray) {
    DesktopSession session({});
    Child app({VELMARON_RECEIVER, "--tray", "--mdns", "off"}, session.child_options());
    const std::string item = item_name(app);
    ASSERT_TRUE(eventually([&] { return session.name_has_owner(item); }, 30s)) << app.err();

    // The panel comes up after the program, as it often does at sign-in.
    session.start_watcher();
    ASSERT_TRUE(eventually([&] { return watcher_lists(session, item); }, 30s))
        << registered_items(session) << app.err() << session.logs();

    // The window cannot open; with its icon in a panel the program waits for the next Show.
    ASSERT_TRUE(click_icon(session, item)) << app.err();
    ASSERT_TRUE(app.wait_err(kCouldNotOpen, 30s)) << app.err();
    EXPECT_TRUE(click_menu_quit(session, item)) << app.err();
    EXPECT_EQ(end_of(app, 30s), 0) << app.err();
    EXPECT_EQ(count_of(app.err(), kCouldNotOpen), 1u) << app.err();
}

TEST_F(LateWatcherTest, AfterTheWatcherHasGoneAWindowThatCannotOpenEndsTheProgram) {
    DesktopSession session({.watcher = true});
    Child app({VELMARON_RECEIVER, "--tray", "--mdns", "off"}, session.child_options());
    const std::string item = item_name(app);
    ASSERT_TRUE(eventually([&] { return watcher_lists(session, item); }, 30s))
        << registered_items(session) << app.err() << session.logs();

    // The panel quits and takes the icon with it: nothing is left to reach the program by.
    session.stop_watcher();
    ASSERT_TRUE(eventually([&] { return !session.name_has_owner(kWatcherName); }, 30s));
    ASSERT_TRUE(click_icon(session, item)) << app.err();
    EXPECT_EQ(end_of(app, 30s), 1) << app.err();
    EXPECT_EQ(count_of(app.err(), kCouldNotOpen), 1u) << app.err();
}

TEST_F(LateWatcherTest, AWatcherThatNeverAnswersDoesNotHoldUpTheStart) {
    DesktopSession session({});
    // Owns the watcher's name and never reads a message: every call to it goes unanswered.
    auto silent = sdbus::createSessionBusConnectionWithAddress(session.bus_address());
    silent->requestName(kWatcherName);

    // No display and no tray: the window's failure ends the program once the start is over.
    Child app({VELMARON_RECEIVER, "--gui", "--mdns", "off"}, session.child_options());
    // The bus library's own time-out for the call is 25 s; the start must not wait for it.
    EXPECT_EQ(end_of(app, 10s), 1) << app.err();
    EXPECT_EQ(count_of(app.err(), kCouldNotOpen), 1u) << app.err();
}

}  // namespace
}  // namespace velmaron
