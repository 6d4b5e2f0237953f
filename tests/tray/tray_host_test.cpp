// The real program in desktop mode with a real tray host drawing its item under Xvfb:
// the icon is drawn, a click on it opens the window, the menu's "Quit Velmaron" saves the
// settings and ends the program. And without a session bus the program starts all the same.

#include "desktop/settings.hpp"
#include "support/child.hpp"
#include "support/desktop_session.hpp"
#include "tray/tray_peers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace velmaron {
namespace {

using namespace testing;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

std::vector<std::string> visible_windows(const DesktopSession& session, const std::string& window_class) {
    return words(session.run({"xdotool", "search", "--onlyvisible", "--class", window_class}));
}

std::optional<Geometry> tray_bar(const DesktopSession& session) {
    const auto ids = visible_windows(session, "gtk-sni-tray-standalone");
    if (ids.empty()) return std::nullopt;
    std::istringstream in(session.run({"xdotool", "getwindowgeometry", "--shell", ids.front()}));
    Geometry g;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::stoi(line.substr(eq + 1));
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    if (g.height <= 0) return std::nullopt;
    return g;
}

// How much brighter (0 to 1) the bar's first square, where the host draws its first item,
// is than its last square, where nothing is drawn.
double icon_contrast(const DesktopSession& session, const Geometry& bar) {
    const std::string shot = session.dir() + "/screen.png";
    session.run({"import", "-silent", "-window", "root", shot});
    const auto mean = [&](int x) {
        const std::string crop = std::to_string(bar.height) + "x" + std::to_string(bar.height) + "+" +
                                 std::to_string(x) + "+" + std::to_string(bar.y);
        const std::string out = session.run({"convert", shot, "-crop", crop, "+repage", "-format", "%[fx:mean]", "info:"});
        return out.empty() ? 0.0 : std::stod(out);
    };
    return mean(bar.x) - mean(bar.x + bar.width - bar.height);
}

TEST(TrayHost, IconDrawnClickOpensTheWindowAndMenuQuitEndsTheProgram) {
    DesktopSession session(
        {.display = true, .window_manager = true, .watcher = true, .tray_host = true, .base_env = std::nullopt});
    // An incomplete settings file: read at start (and not rewritten), written in full on quit.
    write_settings(session, "gain=1.5\n");

    Child app({VELMARON_RECEIVER, "--tray", "--mdns", "off"}, session.child_options());
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1";
    ASSERT_TRUE(eventually([&] { return watcher_lists(session, item); }, 30s))
        << registered_items(session) << app.err() << session.logs();

    // The host puts its first item at the start of its bar, one bar-height square.
    std::optional<Geometry> bar;
    ASSERT_TRUE(eventually([&] { return (bar = tray_bar(session)).has_value(); }, 30s)) << session.logs();
    const int icon_x = bar->x + bar->height / 2;
    const int icon_y = bar->y + bar->height / 2;
    ASSERT_TRUE(eventually([&] { return icon_contrast(session, *bar) > 0.05; }, 30s))
        << "no icon drawn in the tray bar\n" << session.logs();
    EXPECT_EQ(read_file(settings_file(session)), "gain=1.5\n");
    EXPECT_TRUE(visible_windows(session, "velmaron").empty()) << "--tray starts without a window";

    session.run({"xdotool", "mousemove", std::to_string(icon_x), std::to_string(icon_y), "click", "1"});
    ASSERT_TRUE(eventually([&] { return !visible_windows(session, "velmaron").empty(); }, 30s))
        << "a click on the icon opens the window\n" << app.err();

    // A secondary click opens the item's menu as the host draws it; its last entry is
    // "Quit Velmaron" (the layout itself is checked over the bus elsewhere).
    const size_t host_windows = visible_windows(session, "gtk-sni-tray-standalone").size();
    session.run({"xdotool", "mousemove", std::to_string(icon_x), std::to_string(icon_y), "click", "3"});
    ASSERT_TRUE(eventually([&] {
        return visible_windows(session, "gtk-sni-tray-standalone").size() > host_windows;
    }, 30s)) << "no menu drawn\n" << session.logs();
    EXPECT_EQ(menu_rows(session, item).back().label, "Quit Velmaron");
    session.run({"xdotool", "key", "Up"});
    session.run({"xdotool", "key", "Return"});

    EXPECT_EQ(app.wait_exit(30s), 0) << app.err();
    EXPECT_EQ(read_file(settings_file(session)), format_settings(Settings{"", 100.0, 1.5f}));
}

TEST(TrayHost, WithoutSessionBusTheProgramStartsAndItsWindowOpens) {
    DesktopSession session({.session_bus = false, .display = true, .window_manager = true, .base_env = std::nullopt});
    Child app({VELMARON_RECEIVER, "--gui", "--mdns", "off"}, session.child_options());
    ASSERT_TRUE(eventually([&] { return !visible_windows(session, "velmaron").empty(); }, 30s)) << app.err();
    EXPECT_TRUE(app.running());
    // Nothing is said about the missing tray on the console.
    EXPECT_EQ(app.err().find("tray"), std::string::npos) << app.err();
    EXPECT_EQ(app.err().find("StatusNotifier"), std::string::npos) << app.err();
}

}  // namespace
}  // namespace velmaron
