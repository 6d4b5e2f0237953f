#include "ui/shell/theme.hpp"

#include "common/thread.hpp"
#include "common/unique_fd.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

namespace velmaron {
namespace {

constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

constexpr uint32_t kPrefersLight = 2;

// How long the read may stay unanswered and still count: a portal waiting out its own
// back end's D-Bus time-out at start answers after that time-out.
constexpr std::chrono::minutes kReadPatience{2};
// How long the watch's making waits for the portal's first word.
constexpr std::chrono::milliseconds kFirstWordWait{50};

// Read wraps the setting in one more variant than its signature says, and portals differ in
// how many; SettingChanged carries one. Unwrap until the number shows.
std::optional<uint32_t> color_scheme_value(sdbus::Variant value) {
    while (value.containsValueOfType<sdbus::Variant>()) value = value.get<sdbus::Variant>();
    if (value.containsValueOfType<uint32_t>()) return value.get<uint32_t>();
    return std::nullopt;
}

}  // namespace

bool color_scheme_is_dark(std::optional<uint32_t> color_scheme) { return color_scheme != kPrefersLight; }

// What the bus thread and the window share: the latest reading, the portal's first word,
// and the way to stop the thread; the connection with its subscription and the question out
// to the portal are the thread's own. The thread holds it until it has stopped, so the watch
// may go first (with the question still open, or the connection still being made).
struct ColorSchemeWatch::Listening {
    std::unique_ptr<sdbus::IConnection> bus;
    std::unique_ptr<sdbus::IProxy> portal;
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> dark{true};
    std::atomic<bool> stopping{false};
    // Bus thread only: the portal has announced a scheme, which is newer than any answer to
    // the read still to come.
    bool announced = false;
    // The portal's first word (an answer, an error or an announcement), or the end of the
    // thread; the watch's making waits for it a little.
    std::mutex heard_mutex;
    std::condition_variable heard_changed;
    bool heard = false;

    void take(std::optional<uint32_t> color_scheme) { dark.store(color_scheme_is_dark(color_scheme)); }

    void hear() {
        {
            std::lock_guard<std::mutex> lock(heard_mutex);
            heard = true;
        }
        heard_changed.notify_all();
    }

    // The bus thread's body. Everything that waits on the bus happens here, never on the
    // window's thread: connecting waits for the bus daemon's greeting, and the portal may own
    // its name without answering (as one does at start while it waits out a missing back
    // end's time-out).
    void run() {
        try {
            listen();
            serve();
        } catch (const std::exception&) {
            // No session bus, or the connection failed: the window keeps the scheme it has.
        }
        hear();
    }

    // Subscribed first, then asked: a change announced while the question is out is not lost,
    // and an answer that comes after such an announcement is the older news. Both handlers
    // run on this thread, in the order the portal sent.
    void listen() {
        bus = sdbus::createSessionBusConnection();
        portal = sdbus::createProxy(*bus, kPortalBusName, kPortalPath);
        portal->uponSignal("SettingChanged")
            .onInterface(kSettingsInterface)
            .call([this](const std::string& name_space, const std::string& key, const sdbus::Variant& value) {
                if (name_space != kAppearanceNamespace || key != kColorSchemeKey) return;
                announced = true;
                take(color_scheme_value(value));
                hear();
            });
        portal->finishRegistration();
        portal->callMethodAsync("Read")
            .onInterface(kSettingsInterface)
            .withTimeout(kReadPatience)
            .withArguments(kAppearanceNamespace, kColorSchemeKey)
            .uponReplyInvoke([this](const sdbus::Error* error, sdbus::Variant value) {
                // An error: no portal (yet), or no such setting; dark until one is announced.
                if (!error && !announced) take(color_scheme_value(value));
                hear();
            });
    }

    // Hands each message to its handler until told to stop or the connection fails.
    void serve() {
        while (!stopping.load()) {
            while (bus->processPendingRequest()) {
            }
            const sdbus::IConnection::PollData data = bus->getEventLoopPollData();
            pollfd fds[2] = {{data.fd, data.events, 0}, {wake.get(), POLLIN, 0}};
            const auto timeout = data.getRelativeTimeout();
            const int ms = timeout ? static_cast<int>((timeout->count() + 999) / 1000) : -1;
            if (::poll(fds, 2, ms) < 0 && errno != EINTR) return;
        }
    }
};

ColorSchemeWatch::ColorSchemeWatch() : listening_(std::make_shared<Listening>()) {
    if (!listening_->wake.valid()) return;  // nothing could stop the thread: dark, not followed
    std::shared_ptr<Listening> listening = listening_;
    spawn_detached([listening] { listening->run(); });
    // A portal answers in a millisecond or two: waiting that long gives the first frame the
    // desktop's scheme. One that is slow or silent, or a stalled bus, costs the window no more
    // than about a frame's time; the answer is taken whenever it comes.
    std::unique_lock<std::mutex> lock(listening->heard_mutex);
    listening->heard_changed.wait_for(lock, kFirstWordWait, [&] { return listening->heard; });
}

ColorSchemeWatch::~ColorSchemeWatch() {
    listening_->stopping.store(true);
    const uint64_t one = 1;
    (void)!::write(listening_->wake.get(), &one, sizeof one);
}

bool ColorSchemeWatch::dark() const { return listening_->dark.load(); }

void ThemeStyles::follow(const ImGuiStyle& dark, const ImGuiStyle& light) {
    dark_ = dark;
    light_ = light;
    if (!watch_) watch_ = std::make_unique<ColorSchemeWatch>();
}

const ImGuiStyle& ThemeStyles::now() const { return watch_ && !watch_->dark() ? light_ : dark_; }

}  // namespace velmaron
