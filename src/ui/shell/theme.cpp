#include "ui/shell/theme.hpp"

#include "common/thread.hpp"
#include "common/unique_fd.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <string>

namespace velmaron {
namespace {

constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

constexpr uint32_t kPrefersLight = 2;

// Read wraps the setting in one more variant than its signature says, and portals differ in
// how many; SettingChanged carries one. Unwrap until the number shows.
std::optional<uint32_t> color_scheme_value(sdbus::Variant value) {
    while (value.containsValueOfType<sdbus::Variant>()) value = value.get<sdbus::Variant>();
    if (value.containsValueOfType<uint32_t>()) return value.get<uint32_t>();
    return std::nullopt;
}

}  // namespace

bool color_scheme_is_dark(std::optional<uint32_t> color_scheme) { return color_scheme != kPrefersLight; }

// What the bus thread and the window share: the connection with its subscription, the
// latest reading, and the way to stop the thread. The thread holds it until it has stopped,
// so the watch may go first.
struct ColorSchemeWatch::Listening {
    std::unique_ptr<sdbus::IConnection> bus;
    std::unique_ptr<sdbus::IProxy> portal;
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> dark{true};
    std::atomic<bool> stopping{false};

    void take(std::optional<uint32_t> color_scheme) { dark.store(color_scheme_is_dark(color_scheme)); }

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
    }
};

ColorSchemeWatch::ColorSchemeWatch() {
    auto listening = std::make_shared<Listening>();
    try {
        listening->bus = sdbus::createSessionBusConnection();
        listening->portal = sdbus::createProxy(*listening->bus, kPortalBusName, kPortalPath);
        // Runs on the bus thread; only the atomic is shared with the window.
        Listening* self = listening.get();
        listening->portal->uponSignal("SettingChanged")
            .onInterface(kSettingsInterface)
            .call([self](const std::string& name_space, const std::string& key, const sdbus::Variant& value) {
                if (name_space == kAppearanceNamespace && key == kColorSchemeKey) self->take(color_scheme_value(value));
            });
        listening->portal->finishRegistration();
    } catch (const std::exception&) {  // no session bus: dark, nothing to follow
        return;
    }
    // Subscribed first, then read: a change in between is queued and taken by the thread.
    try {
        sdbus::Variant value;
        listening->portal->callMethod("Read")
            .onInterface(kSettingsInterface)
            .withArguments(kAppearanceNamespace, kColorSchemeKey)
            .storeResultsTo(value);
        listening->take(color_scheme_value(value));
    } catch (const std::exception&) {
        // No portal (yet), or no such setting: dark until the portal announces a scheme.
    }
    listening_ = listening;
    if (listening->wake.valid()) spawn_detached([listening] { listening->serve(); });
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
