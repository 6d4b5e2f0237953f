#include "tray/tray.hpp"

#include "common/thread.hpp"
#include "tray/tray_item.hpp"
#include "tray/tray_protocol.hpp"
#include "tray/tray_service.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <exception>
#include <unistd.h>

namespace velmaron {

bool start_tray(CommandSender commands) {
    // Rendered once: a host's read of IconPixmap only copies these bytes.
    TrayItem item{std::move(commands), {render_tray_icon(32), render_tray_icon(64)}};

    std::unique_ptr<sdbus::IConnection> bus;
    try {
        bus = sdbus::createSessionBusConnection();
    } catch (const std::exception&) {
        return false;  // no session bus: no tray, silently
    }
    auto service = TrayService::create(std::move(bus), tray_dbus::item_bus_name(getpid()), std::move(item));
    if (!service) return false;

    // The item stays on the bus even when no watcher takes it now: one that starts later
    // (a panel that comes up after the program) registers it then.
    std::shared_ptr<TrayService> shared = std::move(service).value();
    spawn_detached([shared] { shared->serve(); });
    return shared->register_with_watcher().ok();
}

}  // namespace velmaron
