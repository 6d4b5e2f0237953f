// The real program's window when the desktop around it fails: the X server goes away (with
// the window open, or while it is closed and then comes back), the window manager stalls or
// is replaced while a window opens, and a flood of Show datagrams arrives. Real Xvfb,
// openbox, session bus, tray watcher and PipeWire, in a private network of the test's own.

#include "support/child.hpp"
#include "support/desktop_session.hpp"
#include "support/pipewire_stack.hpp"
#include "ui/shell/x11_display.hpp"
#include "ui_window/x_window.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

namespace velmaron::testing {
namespace {

const std::string kLostPrefix = "Velmaron window could not open: ";
const std::string kXErrorPrefix = "Velmaron window met an X error: ";
const std::string kTopBoostSaved = "gain=10\nprefill_ms=100\ndevice=\n";

// The connection check behind the window loop's "display lost", on a plain socket pair: a
// far end that is open (idle or with data waiting) is alive; one that closed is gone, even
// with bytes still buffered.
TEST(DisplayLoss, AConnectionCountsAsLostOnlyOnceItsFarEndHasGone) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_FALSE(connection_hung_up(fds[0]));
    ASSERT_EQ(::write(fds[1], "event", 5), 5);
    EXPECT_FALSE(connection_hung_up(fds[0]));
    ::close(fds[1]);
    EXPECT_TRUE(connection_hung_up(fds[0]));
    ::close(fds[0]);
}

TEST(DisplayLoss, TheLineSaysBrokenForAClosedConnectionAndNamesAnyOtherError) {
    const std::string broken = "X connection to :7 broken (explicit kill or server shutdown)";
    EXPECT_EQ(lost_connection_text(":7", EPIPE, false), broken);
    EXPECT_EQ(lost_connection_text(":7", EAGAIN, false), broken);
    EXPECT_EQ(lost_connection_text(":7", ECONNRESET, false),
              "X connection to :7 failed: Connection reset by peer (os error 104)");
    EXPECT_EQ(lost_connection_text(":7", EAGAIN, true),
              "X connection to :7 failed: Resource temporarily unavailable (os error 11)");
}

class WindowFaultsTest : public ::testing::Test {};

// Mic boost to its top while the window is open; returns once a frame has drawn the change,
// whose delayed save is then most likely still to come. False when the slider could not be
// found or did not move.
[[nodiscard]] bool raise_mic_boost(const DesktopSession& session, const std::string& id) {
    std::optional<Box> slider;
    if (!wait_for_image(session, id, [&](const Image& image) { return (slider = dark_slider_rail(image)).has_value(); })) {
        return false;
    }
    auto slider_pixels = [&](const Image& image) {
        std::vector<Rgb8> pixels;
        for (int y = slider->y0; y <= slider->y1 && y < image.height; ++y) {
            for (int x = slider->x0; x <= slider->x1 && x < image.width; ++x) pixels.push_back(image.at(x, y));
        }
        return pixels;
    };
    // The pointer rests on the slider's top end first, so that the picture before the click
    // already shows it hovered and only the click itself changes it.
    session.run({"xdotool", "mousemove", "--window", id, std::to_string(slider->x1 - 2),
                 std::to_string(slider->centre().second), "sleep", "0.3"});
    std::optional<Image> hovered = screenshot(session, id);
    if (!hovered) return false;
    const std::vector<Rgb8> before = slider_pixels(*hovered);
    session.run({"xdotool", "click", "1"});
    return wait_for_image(session, id, [&](const Image& image) { return slider_pixels(image) != before; }).has_value();
}

bool source_listed(const DesktopSession& session) {
    return session.run({"pw-cli", "ls", "Node"}).find("node.name = \"velmaron\"") != std::string::npos;
}

TEST_F(WindowFaultsTest, LosingTheXServerWithTheWindowOpenKeepsTheReceiverAndTheNextShowOpensOnTheNewServer) {
    PipeWireStack stack;
    DesktopSession session({.display = true, .window_manager = true, .watcher = true, .base_env = stack.env()});
    write_settings(session, "gain=2\n");
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    ASSERT_TRUE(eventually([&] { return source_listed(session); })) << receiver.err() << stack.logs();

    // A change whose delayed save has most likely not come yet when the server goes: it
    // reaches the file as the window goes.
    ASSERT_TRUE(raise_mic_boost(session, id)) << "no Mic boost slider, or it did not move";
    session.stop_display();

    const std::string line = kLostPrefix + "X connection to " + session.display() + " broken";
    ASSERT_TRUE(receiver.wait_err(line)) << receiver.err();
    EXPECT_TRUE(receiver.running());
    EXPECT_TRUE(eventually([&] { return read_file(settings_file(session)) == kTopBoostSaved; }))
        << read_file(settings_file(session));
    EXPECT_TRUE(source_listed(session)) << stack.logs();

    session.restart_display();
    send_control("VXC1-SHOW");
    EXPECT_FALSE(wait_for_window(session).empty()) << receiver.err() << session.logs();
    EXPECT_EQ(count_lines_starting(receiver.err(), kLostPrefix), 1u) << receiver.err();

    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
}

// The program's window destroyed by another client: every request of the program's on it
// fails from then on. The receiver runs on with its source, one line says what happened, and
// the next Show opens a new window.
TEST_F(WindowFaultsTest, AWindowDestroyedByAnotherClientClosesAndTheReceiverRunsOnWithItsSource) {
    PipeWireStack stack;
    DesktopSession session({.display = true, .window_manager = true, .watcher = true, .base_env = stack.env()});
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    ASSERT_TRUE(eventually([&] { return source_listed(session); })) << receiver.err() << stack.logs();

    Display* other = XOpenDisplay(session.display().c_str());
    ASSERT_TRUE(other);
    XDestroyWindow(other, std::stoul(id));
    XSync(other, False);
    XCloseDisplay(other);

    ASSERT_TRUE(receiver.wait_err("; the window has gone and closes\n")) << receiver.err();
    EXPECT_EQ(count_lines_starting(receiver.err(), kXErrorPrefix), 1u) << receiver.err();
    EXPECT_TRUE(receiver.running());
    EXPECT_TRUE(source_listed(session)) << stack.logs();

    send_control("VXC1-SHOW");
    const std::string reopened = wait_for_window(session);
    ASSERT_FALSE(reopened.empty()) << receiver.err() << session.logs();
    EXPECT_NE(reopened, id);
    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
    EXPECT_EQ(count_lines_starting(receiver.err(), kXErrorPrefix), 1u) << receiver.err();
}

TEST_F(WindowFaultsTest, AServerRestartedWhileTheWindowWasClosedIsFoundAtTheNextShow) {
    DesktopSession session({.display = true, .window_manager = true, .watcher = true});
    Child receiver(receiver_argv("--tray"), session.child_options());
    ASSERT_TRUE(eventually([] { return udp_port_bound(45334); })) << receiver.err();
    send_control("VXC1-SHOW");
    ASSERT_FALSE(wait_for_window(session).empty()) << receiver.err() << session.logs();
    session.run({"wmctrl", "-c", "Velmaron"});
    ASSERT_TRUE(eventually([&] { return velmaron_windows(session).empty(); }));

    session.stop_display();
    session.restart_display();
    send_control("VXC1-SHOW");
    EXPECT_FALSE(wait_for_window(session).empty()) << receiver.err() << session.logs();
    EXPECT_TRUE(receiver.running());
    EXPECT_EQ(receiver.err().find(kLostPrefix), std::string::npos) << receiver.err();

    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
}

TEST_F(WindowFaultsTest, WithoutATrayLosingTheXServerSaysSoStoresThePendingChangeAndEndsWithStatusOne) {
    DesktopSession session({.display = true, .window_manager = true});
    write_settings(session, "gain=2\n");
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    ASSERT_TRUE(raise_mic_boost(session, id)) << "no Mic boost slider, or it did not move";

    session.stop_display();
    EXPECT_EQ(receiver.wait_exit(30s), 1) << receiver.err();
    receiver.join_readers();
    EXPECT_EQ(count_lines_starting(receiver.err(), kLostPrefix + "X connection to " + session.display() + " broken"),
              1u)
        << receiver.err();
    EXPECT_EQ(read_file(settings_file(session)), kTopBoostSaved);
}

// The random kill times of a run: from --gtest_random_seed when given, so that a failed run
// can be replayed, else a fresh seed in the flag's own range.
unsigned kill_times_seed() {
    const int given = GTEST_FLAG_GET(random_seed);
    if (given > 0) return static_cast<unsigned>(given);
    std::random_device device;
    return std::uniform_int_distribution<unsigned>(1, 99999)(device);
}

// Sends a Show to the receiver and waits for its window; its id, empty when none came. The
// receiver may be a process about to replace itself by a fresh run (a display lost inside
// the libraries' calls takes that way out): a Show that reached the old process's socket is
// lost with it, so each Show goes to the socket that holds the control port at that moment,
// and is sent again to the new process should that socket go before a window came.
std::string show_window(const DesktopSession& session, pid_t receiver) {
    for (int shows = 0; shows < 3; ++shows) {
        std::string socket;
        if (!eventually([&] { return !(socket = udp_port_socket(receiver, 45334)).empty(); }, 30s)) return {};
        send_control("VXC1-SHOW");
        bool replaced = false;
        if (!eventually([&] {
                replaced = udp_port_socket(receiver, 45334) != socket;
                return replaced || velmaron_windows(session).size() == 1;
            }, 30s)) {
            return {};
        }
        if (!replaced) return wait_for_window(session);
    }
    return {};
}

// The X server killed at a random moment after a Show: 0–100 ms (while GLFW starts, while the
// window and its GL context are made, while its icon goes up), then 100–600 ms (its first
// frames, drawn or idle). Whatever moment it lands on, the receiver says so once and (as the
// same process, or as the fresh run of itself that replaces it) holds the source again, and
// a Show opens a window once the server is back.
TEST_F(WindowFaultsTest, LosingTheXServerWhileTheWindowOpensLeavesTheSourceAndTheNextShowOpensAWindow) {
    PipeWireStack stack;
    DesktopSession session({.display = true, .window_manager = true, .watcher = true, .base_env = stack.env()});
    write_settings(session, "gain=3\n");
    Child receiver(receiver_argv("--tray"), session.child_options());
    ASSERT_TRUE(eventually([&] { return source_listed(session) && process_owns_udp_port(receiver.pid(), 45334); }, 30s))
        << receiver.err() << stack.logs();

    const unsigned seed = kill_times_seed();
    std::cout << "kill times from seed " << seed << " (again: --gtest_random_seed=" << seed << ")" << std::endl;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> early_ms(0, 100), later_ms(100, 600);
    for (int attempt = 0; attempt < 24; ++attempt) {
        const int delay = attempt < 16 ? early_ms(random) : later_ms(random);
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ", " + std::to_string(delay) +
                     " ms after the Show; again with --gtest_random_seed=" + std::to_string(seed));
        const size_t said = count_lines_starting(receiver.err(), kLostPrefix);
        send_control("VXC1-SHOW");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        session.stop_display();

        // Every way of meeting the loss says so in one line, before any fresh run.
        ASSERT_TRUE(receiver.wait_until([&] { return count_lines_starting(receiver.err(), kLostPrefix) > said; }, 30s))
            << receiver.err();
        session.restart_display();
        ASSERT_FALSE(show_window(session, receiver.pid()).empty()) << receiver.err() << session.logs();
        EXPECT_EQ(count_lines_starting(receiver.err(), kLostPrefix), said + 1) << receiver.err();
        ASSERT_TRUE(eventually([&] { return source_listed(session); }, 30s)) << receiver.err() << stack.logs();
        session.run({"wmctrl", "-c", "Velmaron"});
        ASSERT_TRUE(eventually([&] { return velmaron_windows(session).empty(); })) << receiver.err();
    }
    EXPECT_EQ(read_file(settings_file(session)), "gain=3\nprefill_ms=100\ndevice=\n");
    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
}

// User and system CPU time of a process so far, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // after "pid (comm) "
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Well under one whole processor over a few seconds: not spinning.
bool not_spinning(pid_t pid) {
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    const long before = cpu_ticks(pid);
    std::this_thread::sleep_for(4s);
    return cpu_ticks(pid) - before < 28 * ticks_per_second / 10;  // 70 %
}

TEST_F(WindowFaultsTest, WhileTheWindowManagerIsStalledAShowNeitherSpinsNorKeepsAQuitWaiting) {
    DesktopSession session({.display = true, .window_manager = true, .watcher = true});
    write_settings(session, "gain=2\n");
    Child receiver(receiver_argv("--tray"), session.child_options());
    ASSERT_TRUE(eventually([] { return udp_port_bound(45334); })) << receiver.err();

    session.pause_window_manager();
    send_control("VXC1-SHOW");
    EXPECT_TRUE(not_spinning(receiver.pid()));
    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
    EXPECT_EQ(read_file(settings_file(session)), "gain=2\nprefill_ms=100\ndevice=\n");
}

TEST_F(WindowFaultsTest, AWindowManagerReplacedDuringTheStallShowsTheWindowAtTheNextShow) {
    DesktopSession session({.display = true, .window_manager = true, .watcher = true});
    Child receiver(receiver_argv("--tray"), session.child_options());
    ASSERT_TRUE(eventually([] { return udp_port_bound(45334); })) << receiver.err();

    session.pause_window_manager();
    send_control("VXC1-SHOW");
    // The window exists, and its map request has gone to the stalled window manager, which
    // dies without answering it.
    ASSERT_TRUE(eventually([&] {
        return !session.run({"xdotool", "search", "--class", "velmaron"}).empty();
    })) << receiver.err();
    std::this_thread::sleep_for(1s);
    session.replace_window_manager();
    EXPECT_TRUE(not_spinning(receiver.pid()));

    send_control("VXC1-SHOW");
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    EXPECT_TRUE(eventually([&] { return session.run({"xdotool", "getactivewindow"}) == id + "\n"; }));
    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
}

// The dead window manager's mark still names its check window, which is gone.
TEST_F(WindowFaultsTest, AfterTheWindowManagerDiedAShowStillOpensTheWindow) {
    DesktopSession session({.display = true, .window_manager = true, .watcher = true});
    Child receiver(receiver_argv("--tray"), session.child_options());
    ASSERT_TRUE(eventually([] { return udp_port_bound(45334); })) << receiver.err();

    session.kill_window_manager();
    send_control("VXC1-SHOW");
    EXPECT_TRUE(eventually([&] { return velmaron_windows(session).size() == 1; })) << receiver.err();
    EXPECT_TRUE(receiver.running()) << receiver.err();
    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
}

// Minimised, then the window manager dies: the X server maps the window back on its own, but
// the iconic state the window manager wrote stays. What is visible decides what is drawn: the
// page comes back without a Show, and a Show leaves it drawn and focused, with no window
// manager to ask for the focus.
TEST_F(WindowFaultsTest, AMinimisedWindowMappedBackByTheDeathOfTheWindowManagerIsDrawnAndAShowFocusesIt) {
    DesktopSession session({.display = true, .window_manager = true, .watcher = true});
    Child receiver(receiver_argv("--tray"), session.child_options());
    ASSERT_TRUE(eventually([] { return udp_port_bound(45334); })) << receiver.err();
    send_control("VXC1-SHOW");
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    ASSERT_TRUE(eventually([&] {
        session.run({"xdotool", "windowminimize", id});
        return xprop(session, id, "WM_STATE").find("Iconic") != std::string::npos;
    })) << xprop(session, id, "WM_STATE");

    session.kill_window_manager();
    ASSERT_TRUE(eventually([&] { return velmaron_windows(session) == std::vector<std::string>{id}; }))
        << "the server did not map the window back";
    auto drawn = [](const Image& image) { return image.has_solid_block(kDarkPanel, 24); };
    EXPECT_TRUE(wait_for_image(session, id, drawn, 10s).has_value()) << "the mapped window stays undrawn";

    send_control("VXC1-SHOW");
    EXPECT_TRUE(eventually([&] { return session.run({"xdotool", "getwindowfocus"}) == id + "\n"; }))
        << session.run({"xdotool", "getwindowfocus"});
    EXPECT_TRUE(wait_for_image(session, id, drawn, 10s).has_value());
    EXPECT_TRUE(receiver.running()) << receiver.err();
    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
}

// `xev` watching what clients ask of the window manager: client messages sent to the root
// window, one line with the message type each.
class RootRequests {
public:
    explicit RootRequests(const DesktopSession& session)
        : xev_({"xev", "-root", "-event", "substructure"}, session.child_options()) {
        // Ready once it sees a request of a known kind (switch to the current desktop).
        ready_ = eventually([&] {
            session.run({"wmctrl", "-s", "0"});
            return xev_.out().find("(_NET_CURRENT_DESKTOP)") != std::string::npos;
        });
    }
    bool ready() const { return ready_; }
    size_t count(const std::string& type) const {
        const std::string text = xev_.out(), needle = "(" + type + ")";
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

private:
    Child xev_;
    bool ready_ = false;
};

// Many datagrams at once, as fast as one socket sends them.
void send_control_burst(const std::string& text, int count) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(45334);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
}

TEST_F(WindowFaultsTest, AFloodOfShowsBringsTheWindowBackWithAHandfulOfRequestsToTheWindowManager) {
    DesktopSession session({.display = true, .window_manager = true});
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    ASSERT_TRUE(eventually([&] {
        session.run({"xdotool", "windowminimize", id});
        return xprop(session, id, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    }));

    RootRequests requests(session);
    ASSERT_TRUE(requests.ready()) << "xev saw no request";
    const size_t before = requests.count("_NET_ACTIVE_WINDOW");
    send_control_burst("VXC1-SHOW", 10'000);

    EXPECT_TRUE(eventually([&] {
        return xprop(session, id, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") == std::string::npos &&
               session.run({"xdotool", "getactivewindow"}) == id + "\n";
    })) << xprop(session, id, "_NET_WM_STATE");
    // Whatever is still queued has been handled once the count holds still for a while.
    size_t seen = requests.count("_NET_ACTIVE_WINDOW");
    ASSERT_TRUE(eventually([&] {
        std::this_thread::sleep_for(2s);
        const size_t earlier = std::exchange(seen, requests.count("_NET_ACTIVE_WINDOW"));
        return seen == earlier;
    }, 120s)) << "requests to the window manager go on: " << seen - before;
    EXPECT_LE(seen - before, 5u);
    EXPECT_EQ(velmaron_windows(session), std::vector<std::string>{id});

    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(30s), 0) << receiver.err();
}

}  // namespace
}  // namespace velmaron::testing
