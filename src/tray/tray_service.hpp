#pragma once
// The tray item served on a D-Bus connection: the StatusNotifierItem object, its DBusMenu
// object, the item's bus name and its registration with the StatusNotifierWatcher, again
// each time a watcher appears on the bus.
//
// Everything on the bus happens on the thread that calls serve(): the registrations and
// every handler, one at a time. The handlers read the item's fixed state and send on its
// command channel; the registrations write the shared flag that says whether a watcher holds
// the item now. Nothing else is touched.
//
// A handler that sends a command answers its call first: the window loop may end the process
// as soon as it has the command (a Quit, or a Show whose window cannot open with no tray left
// to wait in), and the host that clicked still gets its answer.

#include "common/result.hpp"
#include "tray/tray_item.hpp"
#include "tray/tray_protocol.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmaron {

class TrayService {
public:
    // Exports the item and its menu on bus and takes bus_name for them. held is set while a
    // watcher holds the item: true once one accepts it, false again when that watcher goes
    // away or is replaced (the icon is gone until the next one accepts it) and when the
    // connection fails. Error: the D-Bus library's text.
    static Result<std::shared_ptr<TrayService>> create(std::unique_ptr<sdbus::IConnection> bus,
                                                       std::string bus_name, TrayItem item,
                                                       std::shared_ptr<std::atomic<bool>> held);
    TrayService(const TrayService&) = delete;
    TrayService& operator=(const TrayService&) = delete;
    ~TrayService();

    // The outcome of the registration that serve() starts with: success once a watcher
    // accepts the item, or the error after which nothing is asked again until another
    // watcher appears (no watcher: ServiceUnknown). A watcher that owns its name but does
    // not serve its object yet, or does not answer, is asked again and leaves it pending.
    // Take it once, before serve() runs.
    std::future<Status> first_registration() { return first_registration_.get_future(); }

    // The body of the service's thread: registers the item, dispatches the bus's messages
    // and asks the watcher again where it is worth it, until the connection fails (the bus
    // went away: the icon goes with it, nothing else happens).
    void serve();

    const std::string& bus_name() const { return bus_name_; }

private:
    TrayService(std::unique_ptr<sdbus::IConnection> bus, std::string bus_name, TrayItem item,
                std::shared_ptr<std::atomic<bool>> held);
    void export_item();
    void export_menu();
    void watch_for_watchers();
    void activate_entry(int32_t id, const std::string& event_id);
    // Sends RegisterStatusNotifierItem as a new attempt; an answer to an older one is ignored.
    void send_registration();
    void on_registration_answer(uint64_t attempt, const sdbus::Error* error);
    void settle_first_registration(Status status);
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
    std::shared_ptr<std::atomic<bool>> held_;
    std::promise<Status> first_registration_;
    // Used on serve()'s thread only: the attempt whose answer counts, when to ask again and
    // how often yet a watcher that is still starting, whether the first outcome is known.
    uint64_t attempt_ = 0;
    std::optional<std::chrono::steady_clock::time_point> retry_at_;
    int retries_left_ = 0;
    bool first_settled_ = false;
};

}  // namespace velmaron
