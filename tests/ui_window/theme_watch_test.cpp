// Following the desktop's colour scheme when the portal on the session bus misbehaves: it owns
// its name but does not answer the read (as xdg-desktop-portal does at start while it waits
// out its missing back end's time-out), answers late, or announces settings other than the
// colour scheme; and the session bus itself stalls. A stand-in portal on a private session
// bus plays the portal; the watch is the program's own, in this process. Last, the real
// program's window with such a portal, in a private network of its own.

#include "support/child.hpp"
#include "support/daemon_group.hpp"
#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"
#include "ui/shell/theme.hpp"
#include "ui_window/x_window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <sdbus-c++/sdbus-c++.h>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmaron::testing {
namespace {

const std::string kSettings = "org.freedesktop.portal.Settings";
const std::string kAppearance = "org.freedesktop.appearance";
const std::string kColorScheme = "color-scheme";
constexpr uint32_t kPrefersDark = 1;
constexpr uint32_t kPrefersLight = 2;

// Owns org.freedesktop.portal.Desktop on the bus and serves Settings.Read: at once with a
// given scheme, or by keeping each call unanswered until the test answers it (or never). Its
// connection lives on a thread of its own; the test's requests run there, one at a time.
class StandInPortal {
public:
    // answer_at_once: the scheme Read answers at once; none keeps every Read waiting.
    StandInPortal(const std::string& bus_address, std::optional<uint32_t> answer_at_once)
        : answer_(answer_at_once) {
        bus_ = sdbus::createSessionBusConnectionWithAddress(bus_address);
        bus_->requestName("org.freedesktop.portal.Desktop");
        object_ = sdbus::createObject(*bus_, "/org/freedesktop/portal/desktop");
        object_->registerMethod(kSettings, "Read", "ss", "v", [this](sdbus::MethodCall read) {
            reader_ = read.getSender();
            if (answer_) answer(read, *answer_);
            else kept_.push_back(std::move(read));
            ++reads_;
        });
        object_->registerSignal("SettingChanged").onInterface(kSettings).withParameters<std::string, std::string, sdbus::Variant>();
        object_->finishRegistration();
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInPortal() {
        stopping_ = true;
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
        ::close(wake_);
    }
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    // How many Read calls have come, and the bus name of the connection that sent the last.
    int reads() const { return reads_; }
    std::string reader() {
        std::string name;
        on_bus([&] { name = reader_; });
        return name;
    }

    // Answers the Read calls kept so far with the scheme, as the portal does: a variant in
    // a variant.
    void answer_kept_reads(uint32_t color_scheme) {
        on_bus([&] {
            for (const sdbus::MethodCall& read : kept_) answer(read, color_scheme);
            kept_.clear();
        });
    }

    // Announces a setting as the portal does when the desktop changes it.
    void announce(const std::string& name_space, const std::string& key, uint32_t value) {
        on_bus([&] {
            object_->emitSignal("SettingChanged").onInterface(kSettings).withArguments(name_space, key, sdbus::Variant(value));
        });
    }

    // Returns once the connection that read has handled everything this portal sent it
    // before: a bus connection answers a Peer.Ping in turn with its other messages.
    void wait_until_reader_caught_up() {
        on_bus([&] {
            ASSERT_FALSE(reader_.empty()) << "no Read came";
            auto reader = sdbus::createProxy(*bus_, reader_, "/");
            reader->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer");
        });
    }

private:
    static void answer(const sdbus::MethodCall& read, uint32_t color_scheme) {
        sdbus::MethodReply reply = read.createReply();
        reply.openVariant("v");
        reply << sdbus::Variant(color_scheme);
        reply.closeVariant();
        reply.send();
    }

    // Runs the step on the bus thread and waits for it.
    void on_bus(std::function<void()> step) {
        std::packaged_task<void()> task(std::move(step));
        std::future<void> done = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            steps_.push_back(std::move(task));
        }
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        done.get();
    }

    void serve() {
        while (!stopping_) {
            while (bus_->processPendingRequest()) {
            }
            for (;;) {
                std::packaged_task<void()> step;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (steps_.empty()) break;
                    step = std::move(steps_.front());
                    steps_.pop_front();
                }
                step();
            }
            while (bus_->processPendingRequest()) {
            }
            const sdbus::IConnection::PollData data = bus_->getEventLoopPollData();
            pollfd fds[2] = {{data.fd, data.events, 0}, {wake_, POLLIN, 0}};
            const auto timeout = data.getRelativeTimeout();
            ::poll(fds, 2, timeout ? static_cast<int>((timeout->count() + 999) / 1000) : -1);
            uint64_t drained = 0;
            (void)!::read(wake_, &drained, sizeof drained);
        }
    }

    std::optional<uint32_t> answer_;
    std::unique_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::IObject> object_;
    std::vector<sdbus::MethodCall> kept_;  // bus thread only
    std::string reader_;                   // bus thread only
    std::atomic<int> reads_{0};
    int wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::deque<std::packaged_task<void()>> steps_;
    std::thread thread_;
};

// A private session bus for the watch in this process.
class ThemeWatchTest : public ::testing::Test {
protected:
    DesktopSession session{DesktopSession::Options{}};
    ScopedEnv env{{"DBUS_SESSION_BUS_ADDRESS", session.bus_address()}};
};

TEST_F(ThemeWatchTest, APortalThatNeverAnswersTheReadHoldsNothingUpAndItsAnnouncementsStillCount) {
    StandInPortal portal(session.bus_address(), std::nullopt);
    ImGuiStyle dark, light;
    ImGui::StyleColorsLight(&light);
    const auto shows_light = [&](const ThemeStyles& styles) {
        return styles.now().Colors[ImGuiCol_WindowBg].x == light.Colors[ImGuiCol_WindowBg].x;
    };

    // As the window opens (the bus's own time-out for a call is 25 s).
    std::optional<ThemeStyles> styles(std::in_place);
    const auto before = std::chrono::steady_clock::now();
    styles->follow(dark, light);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    ASSERT_TRUE(eventually([&] { return portal.reads() == 1; }));
    EXPECT_FALSE(shows_light(*styles));  // dark, as without a portal

    portal.announce(kAppearance, kColorScheme, kPrefersLight);
    portal.wait_until_reader_caught_up();
    EXPECT_TRUE(shows_light(*styles));
    portal.announce(kAppearance, kColorScheme, kPrefersDark);
    portal.wait_until_reader_caught_up();
    EXPECT_FALSE(shows_light(*styles));

    // The window closes with the question still open: the watch lets go of its connection,
    // and what the portal sends afterwards finds nobody.
    const std::string reader = portal.reader();
    styles.reset();
    EXPECT_TRUE(eventually([&] { return !session.name_has_owner(reader); })) << reader;
    portal.answer_kept_reads(kPrefersLight);
    portal.announce(kAppearance, kColorScheme, kPrefersLight);
}

TEST_F(ThemeWatchTest, ALateAnswerCountsUnlessTheDesktopAnnouncedASchemeBeforeIt) {
    struct Case {
        const char* name;
        std::optional<uint32_t> announced;  // before the answer
        uint32_t answer;
        bool dark_at_end;
    };
    const Case cases[] = {
        {"answer only", std::nullopt, kPrefersLight, false},
        {"announced light, then the older answer dark", kPrefersLight, kPrefersDark, false},
        {"announced dark, then the older answer light", kPrefersDark, kPrefersLight, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInPortal portal(session.bus_address(), std::nullopt);
        ColorSchemeWatch watch;
        ASSERT_TRUE(eventually([&] { return portal.reads() == 1; }));
        if (c.announced) {
            portal.announce(kAppearance, kColorScheme, *c.announced);
            portal.wait_until_reader_caught_up();
            EXPECT_EQ(watch.dark(), *c.announced == kPrefersDark);
        }
        std::this_thread::sleep_for(1500ms);  // late, by any portal's measure
        EXPECT_EQ(watch.dark(), !c.announced || *c.announced == kPrefersDark);
        portal.answer_kept_reads(c.answer);
        portal.wait_until_reader_caught_up();
        EXPECT_EQ(watch.dark(), c.dark_at_end);
    }
}

TEST_F(ThemeWatchTest, OnlyTheAppearanceColorSchemeSettingTurnsTheTheme) {
    StandInPortal portal(session.bus_address(), kPrefersDark);
    ColorSchemeWatch watch;
    ASSERT_TRUE(eventually([&] { return portal.reads() == 1; }));
    portal.wait_until_reader_caught_up();
    ASSERT_TRUE(watch.dark());

    struct Other {
        const char* name_space;
        const char* key;
    };
    const Other others[] = {
        {"org.gnome.desktop.interface", "color-scheme"},  // the same key in the back end's own settings
        {"org.freedesktop.appearance", "contrast"},       // another key of the same namespace
    };
    for (const Other& other : others) {
        SCOPED_TRACE(std::string(other.name_space) + " " + other.key);
        portal.announce(other.name_space, other.key, kPrefersLight);
        portal.wait_until_reader_caught_up();
        EXPECT_TRUE(watch.dark());
    }
    portal.announce(kAppearance, kColorScheme, kPrefersLight);
    portal.wait_until_reader_caught_up();
    EXPECT_FALSE(watch.dark());
    for (const Other& other : others) {
        SCOPED_TRACE(std::string(other.name_space) + " " + other.key);
        portal.announce(other.name_space, other.key, kPrefersDark);
        portal.wait_until_reader_caught_up();
        EXPECT_FALSE(watch.dark());
    }
}

// The session bus itself stalls (its daemon stopped, as a debugger or a swapped-out desktop
// leaves it): a new connection waits for the daemon's greeting, which must not hold the
// window either.
TEST(ThemeWatchStalledBus, ABusDaemonThatDoesNotAnswerHoldsNothingUp) {
    TempDir dir;
    DaemonGroup daemons(dir.path());
    const std::string socket = dir.file("bus");
    const pid_t bus = daemons.spawn("dbus-daemon", private_session_bus_argv(socket), {});
    daemons.wait_ready("dbus-daemon", "its socket", [&] { return unix_socket_accepts(socket); });
    ScopedEnv env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket}};

    ::kill(bus, SIGSTOP);
    const auto before = std::chrono::steady_clock::now();
    {
        ColorSchemeWatch watch;
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
        EXPECT_TRUE(watch.dark());
    }
    ::kill(bus, SIGCONT);
}

class SilentPortalWindowTest : public ::testing::Test {};

TEST_F(SilentPortalWindowTest, WithAPortalThatNeverAnswersAQuitEndsTheProgramAtOnce) {
    DesktopSession session({.display = true, .window_manager = true});
    StandInPortal portal(session.bus_address(), std::nullopt);
    Child receiver(receiver_argv("--gui"), session.child_options());
    // The window is being made: its watch has asked the portal.
    ASSERT_TRUE(eventually([&] { return portal.reads() == 1 && udp_port_bound(45334); })) << receiver.err();
    send_control("VXC1-QUIT");
    EXPECT_EQ(receiver.wait_exit(5s), 0) << receiver.err();
}

}  // namespace
}  // namespace velmaron::testing
