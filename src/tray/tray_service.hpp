#pragma once
// The tray item served on a D-Bus connection: the StatusNotifierItem object, its DBusMenu
// object, the item's bus name and its registration with the StatusNotifierWatcher, again
// each time a watcher appears on the bus.
//
// Every handler runs on the thread that calls serve(), one at a time; they read the item's
// fixed state and send on its command channel, nothing else.

#include "common/result.hpp"
#include "tray/tray_item.hpp"
#include "tray/tray_protocol.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmaron {

class TrayService {
public:
    // Exports the item and its menu on bus and takes bus_name for them. Error: the D-Bus
    // library's text.
    static Result<std::shared_ptr<TrayService>> create(std::unique_ptr<sdbus::IConnection> bus,
                                                       std::string bus_name, TrayItem item);
    TrayService(const TrayService&) = delete;
    TrayService& operator=(const TrayService&) = delete;
    ~TrayService();

    // The body of the service's thread: dispatches the bus's messages and retries a
    // registration that came too early, until the connection fails (the bus went away: the
    // icon goes with it, nothing else happens).
    void serve();

    // Tells the watcher about the item and waits for its first answer; call it from a thread
    // other than serve()'s, with serve() running. Error: the watcher's or the bus's text (no
    // watcher: ServiceUnknown). A watcher that owns its name but does not serve its object
    // yet is asked again on serve()'s thread.
    Status register_with_watcher();

    const std::string& bus_name() const { return bus_name_; }

private:
    TrayService(std::unique_ptr<sdbus::IConnection> bus, std::string bus_name, TrayItem item);
    void export_item();
    void export_menu();
    void watch_for_watchers();
    void activate_entry(int32_t id, const std::string& event_id);
    // Sends RegisterStatusNotifierItem; done (optional) gets the answer on serve()'s thread.
    void send_registration(std::function<void(const Status&)> done);
    int poll_timeout_ms(const sdbus::IConnection::PollData& poll) const;

    // Declared first so that it is destroyed last: the objects and the proxy refer to it.
    std::unique_ptr<sdbus::IConnection> bus_;
    std::string bus_name_;
    TrayItem item_;
    std::vector<TrayMenuEntry> entries_;
    tray_dbus::MenuTree menu_;
    std::vector<tray_dbus::WirePixmap> pixmaps_;
    tray_dbus::WireToolTip tool_tip_;
    std::unique_ptr<sdbus::IObject> item_object_;
    std::unique_ptr<sdbus::IObject> menu_object_;
    std::unique_ptr<sdbus::IProxy> watcher_;
    sdbus::Slot watcher_match_;
    // Used on serve()'s thread only: when to ask a starting watcher again, and how often yet.
    std::optional<std::chrono::steady_clock::time_point> retry_at_;
    int retries_left_ = 0;
};

}  // namespace velmaron
