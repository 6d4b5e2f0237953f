// How the real program's window looks in a real X server (Xvfb, openbox): the theme following
// the desktop while the window is open (the real xdg-desktop-portal with its GTK back end),
// the Mic boost slider as a filled rail with a handle and its value box beside it, typing
// into that box, and the Advanced header lined up with the cards. Read from screenshots.
// Runs in a private network of its own, so the fixed UDP ports are this test's alone.

#include "support/child.hpp"
#include "support/desktop_session.hpp"
#include "ui_window/x_window.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velmaron::testing {
namespace {

// Dark theme: the cards' fill and outline, the filled part of a rail (the selection colour), the fill
// of a text field.
constexpr Rgb8 kDarkCard{32, 32, 32};
constexpr Rgb8 kDarkCardStroke{50, 50, 50};
constexpr Rgb8 kDarkSelection{64, 170, 214};
constexpr Rgb8 kDarkTextField{10, 10, 10};

constexpr float kSliderLength = 220.0f;

bool whitish(Rgb8 c) { return c.r >= 200 && c.g >= 200 && c.b >= 200; }

// The columns of row y, from x0 to x1, whose pixels satisfy the predicate.
std::vector<int> columns(const Image& image, int y, int x0, int x1, const std::function<bool(Rgb8)>& predicate) {
    std::vector<int> found;
    for (int x = std::max(x0, 0); x <= std::min(x1, image.width - 1); ++x) {
        if (predicate(image.at(x, y))) found.push_back(x);
    }
    return found;
}

// The session bus connections that the process holds.
int bus_connections_of(const DesktopSession& session, pid_t pid) {
    std::istringstream lines(session.run({"busctl", "--user", "list", "--no-legend", "--unique"}));
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, owner;
        fields >> name >> owner;
        n += name.rfind(':', 0) == 0 && owner == std::to_string(pid);
    }
    return n;
}

// The box around the cards: their fill in long runs (glyph edges hold the same greys only in
// short ones), and the 1-point outline around it.
std::optional<Box> cards(const Image& image) {
    const std::optional<Box> fill = image.bounding_box_of_runs([](Rgb8 c) { return c == kDarkCard; }, 100);
    if (!fill) return std::nullopt;
    return Box{fill->x0 - 1, fill->y0 - 1, fill->x1 + 1, fill->y1 + 1};
}

// The Mic boost slider's value box: the text field's fill right of the rail, on its line.
std::optional<Box> value_box(const Image& image, const Box& rail) {
    return image.bounding_box([](Rgb8 c) { return c == kDarkTextField; },
                              Box{rail.x1 + 1, rail.y0 - 12, image.width - 1, rail.y1 + 12});
}

class WindowLookTest : public ::testing::Test {
protected:
    struct Shown {
        std::string id;
        Image shot;
        std::optional<Box> rail;  // the Mic boost rail's unfilled part
    };
    // Starts the receiver with a window (dark: no portal) on these settings, and waits until
    // the window shows its page (its cards).
    std::optional<Shown> open_window(const std::string& settings) {
        write_settings(session, settings);
        receiver.emplace(receiver_argv("--gui"), session.child_options());
        Shown shown{wait_for_window(session)};
        if (shown.id.empty()) return std::nullopt;
        std::optional<Image> shot =
            wait_for_image(session, shown.id, [&](const Image& image) { return cards(image).has_value(); });
        if (!shot) return std::nullopt;
        shown.shot = std::move(*shot);
        shown.rail = dark_slider_rail(shown.shot);
        return shown;
    }

    DesktopSession session{{.display = true, .window_manager = true}};
    std::optional<Child> receiver;
};

TEST_F(WindowLookTest, TheThemeFollowsTheDesktopWhileTheWindowIsOpenAndStopsListeningWhenItCloses) {
    DesktopPortal portal(session, "prefer-light");
    receiver.emplace(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver->err() << session.logs();
    // Each switch is waited for with a generous bound: the machine is shared.
    const auto panel_turns = [&](const std::string& window, Rgb8 colour, std::chrono::milliseconds bound) {
        const auto shows = [&](const Image& image) { return image.at(2, 2) == colour; };
        return wait_for_image(session, window, shows, bound).has_value();
    };
    ASSERT_TRUE(panel_turns(id, kLightPanel, 30s)) << receiver->err() << portal.logs();

    // The desktop switches while the window stays open: the window follows, both ways.
    ASSERT_TRUE(portal.set_color_scheme("prefer-dark"));
    EXPECT_TRUE(panel_turns(id, kDarkPanel, 8s)) << receiver->err() << portal.logs();
    ASSERT_TRUE(portal.set_color_scheme("prefer-light"));
    EXPECT_TRUE(panel_turns(id, kLightPanel, 8s)) << receiver->err() << portal.logs();
    EXPECT_EQ(velmaron_windows(session), std::vector<std::string>{id});

    // The listener has a bus connection of its own, which goes when the window closes.
    const int open_connections = bus_connections_of(session, receiver->pid());
    session.run({"wmctrl", "-c", "Velmaron"});
    ASSERT_TRUE(eventually([&] { return velmaron_windows(session).empty(); }));
    EXPECT_TRUE(eventually([&] { return bus_connections_of(session, receiver->pid()) == open_connections - 1; }))
        << bus_connections_of(session, receiver->pid()) << " of " << open_connections;

    // A change while the window is closed shows in the next window.
    ASSERT_TRUE(portal.set_color_scheme("prefer-dark"));
    send_control("VXC1-SHOW");
    const std::string reopened = wait_for_window(session);
    ASSERT_FALSE(reopened.empty()) << receiver->err();
    EXPECT_TRUE(panel_turns(reopened, kDarkPanel, 30s));

    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver->wait_exit(30s), 0) << receiver->err();
}

TEST_F(WindowLookTest, TheMicBoostSliderIsAFilledRailWithAHandleAndItsValueBoxBesideIt) {
    const std::optional<Shown> shown = open_window("gain=5.5\n");  // halfway from 1 to 10
    ASSERT_TRUE(shown) << receiver->err() << session.logs();
    ASSERT_TRUE(shown->rail) << "no rail";
    const Image& shot = shown->shot;
    const Box& grey = *shown->rail;
    const int y = grey.centre().second;

    // Along the rail's middle row: the selection colour from its start to the handle, the
    // handle, then the rail's grey to its end, 220 in all.
    const std::vector<int> filled = columns(shot, y, 0, grey.x0, [](Rgb8 c) { return c == kDarkSelection; });
    ASSERT_FALSE(filled.empty()) << "no filled part";
    const int rail_x0 = filled.front();
    const int rail_x1 = grey.x1;
    EXPECT_NEAR(rail_x1 - rail_x0 + 1, kSliderLength, 1.0);
    // The handle: a light disc between the two parts, where a value halfway along puts it
    // (its centre moves from 10 in from one end to 10 in from the other).
    const std::vector<int> disc = columns(shot, y, filled.back(), grey.x0, whitish);
    ASSERT_FALSE(disc.empty()) << "no handle";
    EXPECT_NEAR((disc.front() + disc.back()) / 2.0, rail_x0 + 10 + (kSliderLength - 20) / 2, 1.5);
    EXPECT_GE(disc.back() - disc.front() + 1, 10);

    // The value box: right of the rail, one item spacing (8) away, filled like a text field,
    // with its text in white.
    const std::optional<Box> box = value_box(shot, grey);
    ASSERT_TRUE(box) << "no value box beside the rail";
    EXPECT_NEAR(box->x0 - rail_x1, 8 + 2, 1);  // the fill starts inside the box's 1-point outline
    EXPECT_NEAR(box->centre().second, y, 1);
    EXPECT_TRUE(shot.bounding_box(whitish, box)) << "no value text in the box";
}

TEST_F(WindowLookTest, TheAdvancedHeaderIsAnArrowAndItsLabelAtTheCardsLeftEdge) {
    const std::optional<Shown> shown = open_window("");
    ASSERT_TRUE(shown) << receiver->err() << session.logs();
    const Image& shot = shown->shot;
    const Box edges = *cards(shot);
    EXPECT_EQ(shot.at(edges.x0, edges.y0 + 20), kDarkCardStroke);

    // Under the last card, before the footer: the header, white on the panel.
    const Box band{0, edges.y1 + 1, shot.width - 1, edges.y1 + 30};
    const std::optional<Box> header = shot.bounding_box(whitish, band);
    ASSERT_TRUE(header) << "no header under the cards";
    EXPECT_NEAR(header->x0, edges.x0, 1);
    const int y = header->centre().second;
    // The arrow, then the label beside it: the first gap in the header's row is short.
    std::vector<int> ink = columns(shot, y, header->x0, header->x1, [](Rgb8 c) { return c != kDarkPanel; });
    ASSERT_FALSE(ink.empty());
    int gap = 0;
    for (size_t i = 1; i < ink.size() && gap == 0; ++i) gap = ink[i] - ink[i - 1] - 1;
    EXPECT_GT(gap, 0);
    EXPECT_LE(gap, 10);
    // No bar: from the label's end to the cards' right edge the row is the bare panel.
    EXPECT_TRUE(columns(shot, header->y0, header->x1 + 2, edges.x1, [](Rgb8 c) { return c != kDarkPanel; }).empty());
    EXPECT_TRUE(columns(shot, y, header->x1 + 2, edges.x1, [](Rgb8 c) { return c != kDarkPanel; }).empty());
}

TEST_F(WindowLookTest, AValueTypedIntoTheBoxHasTheWhiteOutlineAndIsTakenOnEnter) {
    const std::optional<Shown> shown = open_window("gain=2\n");
    ASSERT_TRUE(shown) << receiver->err() << session.logs();
    ASSERT_TRUE(shown->rail) << "no rail";
    const std::string& id = shown->id;
    const std::optional<Box> box = value_box(shown->shot, *shown->rail);
    ASSERT_TRUE(box) << "no value box";
    // The box's edge: the row just outside its fill, away from the rounded corners.
    const auto outline_is_white = [&](const Image& image) {
        const auto white_along = [&](int y) {
            return static_cast<int>(columns(image, y, box->x0 + 8, box->x1 - 8, whitish).size());
        };
        const int width = box->width() - 16;
        return white_along(box->y0 - 1) >= width * 3 / 4 && white_along(box->y1 + 1) >= width * 3 / 4;
    };
    EXPECT_FALSE(outline_is_white(shown->shot));

    session.run({"xdotool", "mousemove", "--window", id, std::to_string(box->centre().first),
                 std::to_string(box->centre().second), "sleep", "0.3", "click", "1"});
    EXPECT_TRUE(wait_for_image(session, id, outline_is_white, 10s)) << "no white outline while typing";

    // The whole value is selected: typing replaces it, Enter takes it, and the delayed save
    // stores it.
    session.run({"xdotool", "type", "--delay", "100", "4"});
    // Held for a moment as a hand would: a press and release within one frame is not seen.
    session.run({"xdotool", "keydown", "Return", "sleep", "0.2", "keyup", "Return"});
    EXPECT_TRUE(eventually([&] { return read_file(settings_file(session)) == "gain=4\nprefill_ms=100\ndevice=\n"; }))
        << read_file(settings_file(session));
    EXPECT_TRUE(wait_for_image(session, id, [&](const Image& image) { return !outline_is_white(image); }, 10s))
        << "the outline stays after Enter";

    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver->wait_exit(30s), 0) << receiver->err();
}

}  // namespace
}  // namespace velmaron::testing
