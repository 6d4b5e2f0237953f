// start_tray in this process against a private session bus, the real status-notifier-watcher
// (or stand-ins whose answers the test times) and busctl as the client a tray host would be;
// commands are read from a real channel.

#include "control/command_channel.hpp"
#include "desktop/app_icon.hpp"
#include "support/child.hpp"
#include "support/desktop_session.hpp"
#include "support/observed_channel.hpp"
#include "tray/tray.hpp"
#include "tray/tray_peers.hpp"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>

namespace velmaron {
namespace {

using namespace testing;

const std::string kItemInterface = "org.kde.StatusNotifierItem";
const std::string kMenuInterface = "com.canonical.dbusmenu";

std::string own_bus_name() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

// This process is the tray's process: its session bus is the test session's.
void use_session_bus(const DesktopSession& session) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.bus_address().c_str(), 1);
}

DesktopSession::Options bus_and_watcher() {
    DesktopSession::Options options;
    options.watcher = true;
    return options;
}

// The flag the tray keeps: whether a watcher holds the item now.
using HeldFlag = std::shared_ptr<std::atomic<bool>>;
HeldFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

[[nodiscard]] bool becomes(const HeldFlag& held, bool value) {
    return eventually([&] { return held->load() == value; }, 30s);
}

std::optional<UiCommand> next_command(CommandReceiver& receiver) {
    std::optional<UiCommand> got;
    const bool queued = eventually([&] { return (got = receiver.try_receive()).has_value(); }, 20s, 10ms);
    return queued ? got : std::nullopt;
}

std::string item_property(const DesktopSession& session, const std::string& name) {
    return busctl(session, {"get-property", own_bus_name(), "/StatusNotifierItem", kItemInterface, name});
}

struct TrayOnBus : ::testing::Test {
    void SetUp() override {
        use_session_bus(session);
        ASSERT_TRUE(start_tray(channel.sender, held));
        EXPECT_TRUE(held->load());
        ASSERT_TRUE(watcher_lists(session, own_bus_name())) << registered_items(session);
    }

    DesktopSession session{bus_and_watcher()};
    ObservedChannel channel;
    HeldFlag held = new_flag();
};

TEST_F(TrayOnBus, ItemPropertiesAsAHostReadsThem) {
    const std::map<std::string, std::string> expected = {
        {"Id", "s \"velmaron\"\n"},
        {"Title", "s \"Velmaron\"\n"},
        {"Status", "s \"Active\"\n"},
        {"Category", "s \"ApplicationStatus\"\n"},
        {"ItemIsMenu", "b false\n"},
        {"Menu", "o \"/MenuBar\"\n"},
        {"IconName", "s \"\"\n"},
        {"ToolTip", "(sa(iiay)ss) \"\" 0 \"Velmaron\" \"Your phone as a wireless microphone\"\n"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(item_property(session, name), value) << name;
}

TEST_F(TrayOnBus, IconPixmapIsTheAppIconAt32Then64InArgbOrder) {
    const auto w = words(item_property(session, "IconPixmap"));
    ASSERT_GE(w.size(), 3u);
    ASSERT_EQ(w[0], "a(iiay)");
    ASSERT_EQ(w[1], "2");
    size_t at = 2;
    for (uint32_t size : {32u, 64u}) {
        SCOPED_TRACE(size);
        ASSERT_GE(w.size(), at + 3);
        EXPECT_EQ(w[at], std::to_string(size));
        EXPECT_EQ(w[at + 1], std::to_string(size));
        const size_t count = std::stoul(w[at + 2]);
        ASSERT_EQ(count, 4u * size * size);
        ASSERT_GE(w.size(), at + 3 + count);
        const IconImage icon = load_app_icon(size);
        bool any_opaque = false;
        for (size_t p = 0; p < count; p += 4) {
            const auto byte = [&](size_t k) { return static_cast<uint8_t>(std::stoi(w[at + 3 + p + k])); };
            const std::tuple wire{byte(0), byte(1), byte(2), byte(3)};
            const std::tuple rgba_as_argb{icon.rgba[p + 3], icon.rgba[p], icon.rgba[p + 1], icon.rgba[p + 2]};
            ASSERT_EQ(wire, rgba_as_argb) << "pixel " << p / 4;
            any_opaque = any_opaque || byte(0) == 255;
        }
        EXPECT_TRUE(any_opaque) << "the icon drawn, not a transparent stand-in";
        at += 3 + count;
    }
    EXPECT_EQ(at, w.size());
}

TEST_F(TrayOnBus, MenuHasOpenSeparatorQuitWithPropertiesForEveryId) {
    const auto rows = menu_rows(session, own_bus_name());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].label, "Open Velmaron");
    EXPECT_NE(rows[0].type, "separator");
    EXPECT_EQ(rows[1].type, "separator");
    EXPECT_EQ(rows[1].label, "");
    EXPECT_EQ(rows[2].label, "Quit Velmaron");
    EXPECT_NE(rows[2].type, "separator");

    // Hosts fetch the entries' properties right after the layout; an empty answer would
    // draw an empty menu.
    std::vector<std::string> call = {"--json=short", "call", own_bus_name(), "/MenuBar", kMenuInterface,
                                     "GetGroupProperties", "aias", "3"};
    for (const auto& row : rows) call.push_back(std::to_string(row.id));
    call.push_back("0");
    TempDir tmp;
    write_file(tmp.file("props.json"), busctl(session, call));
    const RunResult labels = run({"jq", "-r", ".data[0][] | \"\\(.[0]) \\(.[1].label.data // \"-\") \\(.[1].enabled.data)\"",
                                  tmp.file("props.json")});
    EXPECT_EQ(labels.out, std::to_string(rows[0].id) + " Open Velmaron true\n" + std::to_string(rows[1].id) +
                              " - null\n" + std::to_string(rows[2].id) + " Quit Velmaron true\n");

    EXPECT_EQ(busctl(session, {"call", own_bus_name(), "/MenuBar", kMenuInterface, "GetProperty", "is",
                               std::to_string(rows[2].id), "label"}),
              "v s \"Quit Velmaron\"\n");
    EXPECT_EQ(busctl(session, {"get-property", own_bus_name(), "/MenuBar", kMenuInterface, "Version"}), "u 3\n");
    // An id the menu does not have is an error, not an empty answer.
    EXPECT_FALSE(busctl_ok(session, {"call", own_bus_name(), "/MenuBar", kMenuInterface, "GetLayout", "iias",
                                     "99", "0", "0"}));
}

TEST_F(TrayOnBus, ClicksSendShowOrQuit) {
    const auto rows = menu_rows(session, own_bus_name());
    const std::string open = std::to_string(menu_id(rows, "Open Velmaron").value_or(-1));
    const std::string quit = std::to_string(menu_id(rows, "Quit Velmaron").value_or(-1));
    const std::string separator = std::to_string(rows.at(1).id);
    const std::vector<std::string> event = {"call", own_bus_name(), "/MenuBar", kMenuInterface, "Event", "isvu"};
    const std::vector<std::string> group = {"call", own_bus_name(), "/MenuBar", kMenuInterface, "EventGroup", "a(isvu)", "1"};
    const auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const std::vector<std::string> activate = {"call", own_bus_name(), "/StatusNotifierItem", kItemInterface,
                                               "Activate", "ii", "10", "20"};
    struct Case {
        const char* what;
        std::vector<std::string> call;
        UiCommand expected;
    };
    const Case cases[] = {
        {"Event clicked on Open", with(event, {open, "clicked", "s", "", "0"}), UiCommand::Show},
        {"Event clicked on Quit", with(event, {quit, "clicked", "s", "", "0"}), UiCommand::Quit},
        {"EventGroup clicked on Open", with(group, {open, "clicked", "s", "", "0"}), UiCommand::Show},
        {"EventGroup clicked on Quit", with(group, {quit, "clicked", "i", "0", "0"}), UiCommand::Quit},
        {"Activate", activate, UiCommand::Show},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The host gets its answer before the command is queued: the window loop may end
            // the process as soon as it has the command.
            const auto queue_held = channel.hold_sends();
            EXPECT_TRUE(busctl_ok(session, c.call)) << session.logs();
        }
        EXPECT_EQ(next_command(channel.receiver), c.expected);
    }

    // Events that do nothing: each is followed by a click on Quit, which must be the next
    // command to arrive (the item handles calls one at a time, in order).
    const std::vector<std::string> quiet[] = {
        with(event, {open, "hovered", "s", "", "0"}),
        with(event, {separator, "clicked", "s", "", "0"}),
        with(group, {open, "opened", "s", "", "0"}),
        {"call", own_bus_name(), "/StatusNotifierItem", kItemInterface, "SecondaryActivate", "ii", "1", "1"},
        {"call", own_bus_name(), "/StatusNotifierItem", kItemInterface, "Scroll", "is", "1", "vertical"},
        {"call", own_bus_name(), "/MenuBar", kMenuInterface, "AboutToShow", "i", "0"},
    };
    for (const auto& call : quiet) {
        SCOPED_TRACE(call[5]);
        EXPECT_TRUE(busctl_ok(session, call));
        EXPECT_TRUE(busctl_ok(session, with(event, {quit, "clicked", "s", "", "0"})));
        EXPECT_EQ(next_command(channel.receiver), UiCommand::Quit);
    }
}

// One member of an interface as `busctl introspect` lists it: kind, input signature,
// output signature (methods; "-" for none) or "" (properties, signals).
using Members = std::map<std::string, std::tuple<std::string, std::string, std::string>>;

Members introspected(const DesktopSession& session, const std::string& path, const std::string& interface) {
    Members out;
    std::istringstream in(busctl(session, {"introspect", "--no-legend", own_bus_name(), path, interface}));
    for (std::string line; std::getline(in, line);) {
        const auto w = words(line);
        if (w.size() < 3 || w[0].empty() || w[0][0] != '.') continue;
        const std::string name = w[0].substr(1);
        const std::string& kind = w[1];
        if (kind == "method") {
            out[name] = {kind, w[2], w.size() > 3 ? w[3] : "?"};
        } else {
            out[name] = {kind, w[2], ""};
        }
    }
    return out;
}

TEST_F(TrayOnBus, NamesAndSignaturesAreThoseHostsExpect) {
    // The interfaces as hosts describe them (org.kde.StatusNotifierItem.xml,
    // com.canonical.dbusmenu.xml); busctl shows "-" for an empty signature.
    const Members item = {
        {"ContextMenu", {"method", "ii", "-"}},
        {"Activate", {"method", "ii", "-"}},
        {"SecondaryActivate", {"method", "ii", "-"}},
        {"Scroll", {"method", "is", "-"}},
        {"Category", {"property", "s", ""}},
        {"Id", {"property", "s", ""}},
        {"Title", {"property", "s", ""}},
        {"Status", {"property", "s", ""}},
        {"IconName", {"property", "s", ""}},
        {"IconThemePath", {"property", "s", ""}},
        {"IconPixmap", {"property", "a(iiay)", ""}},
        {"OverlayIconName", {"property", "s", ""}},
        {"OverlayIconPixmap", {"property", "a(iiay)", ""}},
        {"AttentionIconName", {"property", "s", ""}},
        {"AttentionIconPixmap", {"property", "a(iiay)", ""}},
        {"AttentionMovieName", {"property", "s", ""}},
        {"ToolTip", {"property", "(sa(iiay)ss)", ""}},
        {"ItemIsMenu", {"property", "b", ""}},
        {"Menu", {"property", "o", ""}},
        {"NewTitle", {"signal", "-", ""}},
        {"NewIcon", {"signal", "-", ""}},
        {"NewAttentionIcon", {"signal", "-", ""}},
        {"NewOverlayIcon", {"signal", "-", ""}},
        {"NewToolTip", {"signal", "-", ""}},
        {"NewStatus", {"signal", "s", ""}},
    };
    const Members menu = {
        {"GetLayout", {"method", "iias", "u(ia{sv}av)"}},
        {"GetGroupProperties", {"method", "aias", "a(ia{sv})"}},
        {"GetProperty", {"method", "is", "v"}},
        {"Event", {"method", "isvu", "-"}},
        {"EventGroup", {"method", "a(isvu)", "ai"}},
        {"AboutToShow", {"method", "i", "b"}},
        {"AboutToShowGroup", {"method", "ai", "aiai"}},
        {"Version", {"property", "u", ""}},
        {"TextDirection", {"property", "s", ""}},
        {"Status", {"property", "s", ""}},
        {"IconThemePath", {"property", "as", ""}},
        {"ItemsPropertiesUpdated", {"signal", "a(ia{sv})a(ias)", ""}},
        {"LayoutUpdated", {"signal", "ui", ""}},
        {"ItemActivationRequested", {"signal", "iu", ""}},
    };
    EXPECT_EQ(introspected(session, "/StatusNotifierItem", kItemInterface), item);
    EXPECT_EQ(introspected(session, "/MenuBar", kMenuInterface), menu);
}

// No tray to be had: start-up goes on, silently, with false.
TEST(TrayStart, WithoutSessionBusIsFalse) {
    TempDir tmp;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + tmp.file("no-bus")).c_str(), 1);
    ObservedChannel channel;
    HeldFlag held = new_flag();
    EXPECT_FALSE(start_tray(std::move(channel.sender), held));
    EXPECT_FALSE(held->load());
    // The tray let go of the only sender.
    EXPECT_TRUE(channel.closed());
}

TEST(TrayStart, WithoutWatcherIsFalseAndALateOrRestartedWatcherGetsTheItem) {
    DesktopSession session(DesktopSession::Options{});
    use_session_bus(session);
    CommandChannel channel = make_command_channel();
    HeldFlag held = new_flag();
    EXPECT_FALSE(start_tray(channel.sender, held));
    EXPECT_FALSE(held->load());
    EXPECT_TRUE(session.name_has_owner(own_bus_name()));

    session.start_watcher();
    EXPECT_TRUE(eventually([&] { return watcher_lists(session, own_bus_name()); }, 30s))
        << registered_items(session) << session.logs();
    EXPECT_TRUE(becomes(held, true));

    // The panel goes away, and the icon with it.
    session.stop_watcher();
    EXPECT_TRUE(becomes(held, false));

    // A panel restart: the new watcher knows nothing until the item registers again.
    session.start_watcher();
    EXPECT_TRUE(eventually([&] { return watcher_lists(session, own_bus_name()); }, 30s))
        << registered_items(session) << session.logs();
    EXPECT_TRUE(becomes(held, true));

    // Still served after all that.
    EXPECT_TRUE(busctl_ok(session, {"call", own_bus_name(), "/StatusNotifierItem", kItemInterface, "Activate",
                                    "ii", "0", "0"}));
    EXPECT_EQ(next_command(channel.receiver), UiCommand::Show);
}

// The bus going away ends the service's thread quietly: this process goes on, and a tray on
// a new bus comes up as usual.
TEST(TrayStart, SurvivesTheBusGoingAway) {
    CommandChannel channel = make_command_channel();
    HeldFlag first_held = new_flag();
    {
        DesktopSession first(bus_and_watcher());
        use_session_bus(first);
        ASSERT_TRUE(start_tray(channel.sender, first_held));
    }
    EXPECT_TRUE(becomes(first_held, false));
    DesktopSession second(bus_and_watcher());
    use_session_bus(second);
    ASSERT_TRUE(start_tray(channel.sender, new_flag()));
    EXPECT_TRUE(busctl_ok(second, {"call", own_bus_name(), "/StatusNotifierItem", kItemInterface, "Activate",
                                   "ii", "0", "0"}));
    EXPECT_EQ(next_command(channel.receiver), UiCommand::Show);
}

// Owns the watcher's name and serves its registration, but reads nothing until woken: a
// panel that takes its name early and is still loading.
class SlowWatcher {
public:
    explicit SlowWatcher(const DesktopSession& session)
        : bus_(sdbus::createSessionBusConnectionWithAddress(session.bus_address())) {
        object_ = sdbus::createObject(*bus_, "/StatusNotifierWatcher");
        object_->registerMethod("RegisterStatusNotifierItem")
            .onInterface("org.kde.StatusNotifierWatcher")
            .withInputParamNames("service")
            .implementedAs([](const std::string&) {});
        object_->finishRegistration();
        bus_->requestName("org.kde.StatusNotifierWatcher");
    }
    ~SlowWatcher() {
        if (awake_) bus_->leaveEventLoop();
    }

    void wake() {
        awake_ = true;
        bus_->enterEventLoopAsync();
    }

private:
    std::unique_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::IObject> object_;
    bool awake_ = false;
};

TEST(TrayStart, AWatcherSlowToAnswerDoesNotHoldUpTheStartAndItsLateYesCounts) {
    DesktopSession session(DesktopSession::Options{});
    use_session_bus(session);
    SlowWatcher watcher(session);
    CommandChannel channel = make_command_channel();
    HeldFlag held = new_flag();

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(start_tray(channel.sender, held));
    // The bus library would wait 25 s for the answer; the start does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(held->load());

    watcher.wake();
    EXPECT_TRUE(becomes(held, true));
}

// Owns the watcher's name and keeps each RegisterStatusNotifierItem it is sent until the test
// answers it. It reads the bus only while the test waits on it, on the test's thread: every
// answer comes exactly when the test says.
class StandInWatcher {
public:
    explicit StandInWatcher(const DesktopSession& session)
        : bus_(sdbus::createSessionBusConnectionWithAddress(session.bus_address())) {
        object_ = sdbus::createObject(*bus_, "/StatusNotifierWatcher");
        object_->registerMethod("RegisterStatusNotifierItem")
            .onInterface("org.kde.StatusNotifierWatcher")
            .withInputParamNames("service")
            .implementedAs([this](sdbus::Result<>&& result, const std::string&) {
                waiting_.push_back(std::move(result));
            });
        object_->finishRegistration();
        bus_->requestName("org.kde.StatusNotifierWatcher");
    }

    // True once a registration waits for an answer; false when none comes within timeout.
    [[nodiscard]] bool asked_within(std::chrono::milliseconds timeout) {
        return eventually([&] {
            while (bus_->processPendingRequest()) {
            }
            return !waiting_.empty();
        }, timeout, 10ms);
    }

    // Answer the oldest registration that waits: accepted, or as a watcher that owns its name
    // but does not serve its object.
    void accept() { take().returnResults(); }
    void answer_not_served() {
        take().returnError(sdbus::Error("org.freedesktop.DBus.Error.UnknownObject", "no /StatusNotifierWatcher"));
    }

    void release_name() { bus_->releaseName("org.kde.StatusNotifierWatcher"); }

    // A primary click on the item from this connection: it reaches the item after everything
    // this connection sent before it.
    void click(const std::string& item) {
        auto proxy = sdbus::createProxy(*bus_, item, "/StatusNotifierItem");
        proxy->callMethod("Activate").onInterface(kItemInterface).withArguments(int32_t{0}, int32_t{0});
    }

private:
    sdbus::Result<> take() {
        sdbus::Result<> first = std::move(waiting_.front());
        waiting_.pop_front();
        return first;
    }

    std::unique_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::IObject> object_;
    std::deque<sdbus::Result<>> waiting_;
};

// A panel restart: the old watcher still holds its yes when it gives up the name and a new
// one takes it and is asked. The old yes, arriving after that, says nothing about the new
// watcher, which has not taken the item yet: counted, it would report a tray that no panel
// shows, and a window that cannot open would leave the program running where nothing can
// reach it.
TEST(TrayStart, ALateYesFromAReplacedWatcherDoesNotCountTheNewOnesDoes) {
    DesktopSession session(DesktopSession::Options{});
    use_session_bus(session);
    StandInWatcher old_watcher(session);
    CommandChannel channel = make_command_channel();
    HeldFlag held = new_flag();
    EXPECT_FALSE(start_tray(channel.sender, held));
    ASSERT_TRUE(old_watcher.asked_within(30s));

    old_watcher.release_name();
    StandInWatcher new_watcher(session);
    ASSERT_TRUE(new_watcher.asked_within(30s)) << "the item registers with the watcher that took over";

    old_watcher.accept();
    // The click follows the old yes on the same connection: once its Show is here, the item
    // has read that yes.
    old_watcher.click(own_bus_name());
    EXPECT_EQ(next_command(channel.receiver), UiCommand::Show);
    EXPECT_FALSE(held->load()) << "the replaced watcher's yes counted";

    new_watcher.accept();
    EXPECT_TRUE(becomes(held, true));
}

// A watcher that takes its name but never serves its object (a panel stuck half-started) is
// asked again for a few seconds, not for the rest of the session: each attempt is a message to
// it and a wake-up of this process.
TEST(TrayStart, AWatcherThatNeverServesItsObjectIsLeftAloneAfterAWhile) {
    DesktopSession session(DesktopSession::Options{});
    use_session_bus(session);
    StandInWatcher watcher(session);
    CommandChannel channel = make_command_channel();
    HeldFlag held = new_flag();
    EXPECT_FALSE(start_tray(channel.sender, held));

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool left_alone = false;
    while (!left_alone && std::chrono::steady_clock::now() < deadline) {
        if (watcher.asked_within(3s)) {
            watcher.answer_not_served();
        } else {
            left_alone = true;
        }
    }
    EXPECT_TRUE(left_alone) << "still asked after a minute";
    EXPECT_FALSE(held->load());
}

}  // namespace
}  // namespace velmaron
