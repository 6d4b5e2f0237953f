#include "tray/tray.hpp"

#include "common/thread.hpp"
#include "tray/tray_item.hpp"
#include "tray/tray_protocol.hpp"
#include "tray/tray_service.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <exception>
#include <future>
#include <unistd.h>

namespace velmaron {
namespace {

// How long the start waits for the first watcher to accept the item.
constexpr auto kStartRegistrationWait = std::chrono::seconds(2);

}  // namespace

bool start_tray(CommandSender commands, std::shared_ptr<std::atomic<bool>> held) {
    // Rendered once: a host's read of IconPixmap only copies these bytes.
    TrayItem item{std::move(commands), {render_tray_icon(32), render_tray_icon(64)}};

    std::unique_ptr<sdbus::IConnection> bus;
    try {
        bus = sdbus::createSessionBusConnection();
    } catch (const std::exception&) {
        return false;  // no session bus: no tray, silently
    }
    auto service = TrayService::create(std::move(bus), tray_dbus::item_bus_name(getpid()), std::move(item),
                                       std::move(held));
    if (!service) return false;

    // The item stays on the bus even when no watcher takes it now: one that starts later
    // (a panel that comes up after the program) registers it then, and the flag follows.
    std::shared_ptr<TrayService> shared = std::move(service).value();
    std::future<Status> first = shared->first_registration();
    spawn_detached([shared] { shared->serve(); });
    return first.wait_for(kStartRegistrationWait) == std::future_status::ready && first.get().ok();
}

}  // namespace velmaron
