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

// What the bus thread and the window share: the connection with its subscription and the
// question out to the portal, the latest reading, and the way to stop the thread. The thread
// holds it until it has stopped, so the watch may go first (with the question still open).
struct ColorSchemeWatch::Listening {
    std::unique_ptr<sdbus::IConnection> bus;
    std::unique_ptr<sdbus::IProxy> portal;
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> dark{true};
    std::atomic<bool> stopping{false};
    // Bus thread only: the portal has announced a scheme, which is newer than any answer to
    // the read still to come.
    bool announced = false;
    // The portal's first word (an answer, an error or an announcement), which the watch's
    // making waits for a little.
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

    // The bus thread's body: hands each message to its handler until told to stop or the
    // connection fails.
    void serve() {
        try {
            while (!stopping.load()) {
                while (bus->processPendingRequest()) {
                }
                const sdbus::IConnection::PollData data = bus->getEventLoopPollData();
                pollfd fds[2] = {{data.fd, data.events, 0}, {wake.get(), POLLIN, 0}};
                const auto timeout = data.getRelativeTimeout();
                const int ms = timeout ? static_cast<int>((timeout->count() + 999) / 1000) : -1;
                if (::poll(fds, 2, ms) < 0 && errno != EINTR) return;
            }
        } catch (const std::exception&) {
            // The connection failed: the window keeps the scheme it has.
        }
        hear();
    }
};

ColorSchemeWatch::ColorSchemeWatch() {
    auto listening = std::make_shared<Listening>();
    try {
        listening->bus = sdbus::createSessionBusConnection();
        listening->portal = sdbus::createProxy(*listening->bus, kPortalBusName, kPortalPath);
        // Both handlers run on the bus thread, in the order the portal sent; only the atomic
        // and the first-word flag are shared with the window.
        Listening* self = listening.get();
        listening->portal->uponSignal("SettingChanged")
            .onInterface(kSettingsInterface)
            .call([self](const std::string& name_space, const std::string& key, const sdbus::Variant& value) {
                if (name_space != kAppearanceNamespace || key != kColorSchemeKey) return;
                self->announced = true;
                self->take(color_scheme_value(value));
                self->hear();
            });
        listening->portal->finishRegistration();
        // Subscribed first, then asked: a change announced while the question is out is not
        // lost, and an answer that comes after such an announcement is the older news. The
        // question is not waited for here: a portal that owns its name but does not answer
        // (one waiting out its own back end's time-out at start) would hold the window.
        listening->portal->callMethodAsync("Read")
            .onInterface(kSettingsInterface)
            .withTimeout(kReadPatience)
            .withArguments(kAppearanceNamespace, kColorSchemeKey)
            .uponReplyInvoke([self](const sdbus::Error* error, sdbus::Variant value) {
                // An error: no portal (yet), or no such setting; dark until one is announced.
                if (!error && !self->announced) self->take(color_scheme_value(value));
                self->hear();
            });
    } catch (const std::exception&) {  // no session bus: dark, nothing to follow
        return;
    }
    listening_ = listening;
    if (!listening->wake.valid()) return;
    spawn_detached([listening] { listening->serve(); });
    // A portal answers in a millisecond or two: waiting that long gives the first frame the
    // desktop's scheme. One that is slow or silent costs the window no more than about a
    // frame's time; its answer is taken whenever it comes.
    std::unique_lock<std::mutex> lock(listening->heard_mutex);
    listening->heard_changed.wait_for(lock, kFirstWordWait, [&] { return listening->heard; });
}

ColorSchemeWatch::~ColorSchemeWatch() {
    if (!listening_) return;
    listening_->stopping.store(true);
    const uint64_t one = 1;
    (void)!::write(listening_->wake.get(), &one, sizeof one);
}

bool ColorSchemeWatch::dark() const { return listening_ ? listening_->dark.load() : true; }

void ThemeStyles::follow(const ImGuiStyle& dark, const ImGuiStyle& light) {
    dark_ = dark;
    light_ = light;
    if (!watch_) watch_ = std::make_unique<ColorSchemeWatch>();
}

const ImGuiStyle& ThemeStyles::now() const { return watch_ && !watch_->dark() ? light_ : dark_; }

}  // namespace velmaron
