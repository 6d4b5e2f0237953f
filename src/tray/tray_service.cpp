/*
 * Serves the tray icon and its menu on the bus and keeps them registered with whichever watcher
 * owns the watcher name. create() exports both objects, subscribes to owner changes and takes the
 * bus name; serve() then sends the first registration and loops over messages, due retries and
 * poll(). Answers and owner changes arrive as callbacks inside that loop and steer it through
 * attempt_, retry_at_ and retries_left_. Menu clicks go through MenuTree to an entry's action. The
 * held_ flag and the first_registration_ promise carry the outcome to the caller.
 */
#include "tray/tray_service.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <future>
#include <poll.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace velmaron {

using namespace tray_dbus;

namespace {

// A watcher takes its name a moment before it serves its object; five seconds of asking
// again covers a slow start on a loaded machine.
constexpr int kRegistrationRetries = 50;
constexpr auto kRegistrationRetryDelay = std::chrono::milliseconds(100);
// After a time-out: the pause before asking a silent watcher again.
constexpr auto kSilentWatcherRetryDelay = std::chrono::seconds(1);

// Thrown inside a handler, this reaches the calling host as a D-Bus error reply. A handler that
// answers through a Result object must therefore throw before it answers.
[[noreturn]] void unknown_id(int32_t id) {
    throw sdbus::Error(kInvalidArgs, "no menu item with id " + std::to_string(id));
}

}  // namespace

// Members are initialised in the order the class declares them: menu_ is built from entries_, and
// pixmaps_ from item_, because the item parameter has been moved from by then. Reordering the
// declarations could read a member before it exists.
TrayService::TrayService(std::unique_ptr<sdbus::IConnection> bus, std::string bus_name, TrayItem item,
                         std::shared_ptr<std::atomic<bool>> held)
    : bus_(std::move(bus)),
      bus_name_(std::move(bus_name)),
      item_(std::move(item)),
      entries_(build_tray_menu()),
      menu_(entries_),
      pixmaps_(wire_pixmaps(item_.icons)),
      tool_tip_(wire_tool_tip(tray_tool_tip())),
      held_(std::move(held)),
      retries_left_(kRegistrationRetries) {}

TrayService::~TrayService() = default;

Result<std::shared_ptr<TrayService>> TrayService::create(std::unique_ptr<sdbus::IConnection> bus,
                                                         std::string bus_name, TrayItem item,
                                                         std::shared_ptr<std::atomic<bool>> held) {
    try {
        // The constructor is private, so std::make_shared can't reach it. The handlers registered
        // below capture this, so the object has to stay at one address.
        std::shared_ptr<TrayService> service(
            new TrayService(std::move(bus), std::move(bus_name), std::move(item), std::move(held)));
        service->export_item();
        service->export_menu();
        service->watch_for_watchers();
        // The name comes last, so a host that sees it appear finds both objects already in place.
        // If it can't be taken, the exception becomes the Error below and the service is released.
        service->bus_->requestName(service->bus_name_);
        return service;
    } catch (const std::exception& e) {
        return Error{one_line_error_text(e.what())};
    }
}

void TrayService::export_item() {
    item_object_ = sdbus::createObject(*bus_, kItemPath);
    auto& o = *item_object_;
    const char* i = kItemInterface;
    // Builds a getter that returns a fixed string. It keeps just the pointer, so it suits literals
    // and constants that live as long as the program.
    const auto text = [](const char* value) { return [value] { return std::string(value); }; };
    o.registerProperty("Category").onInterface(i).withGetter(text("ApplicationStatus"));
    o.registerProperty("Id").onInterface(i).withGetter(text(kTrayItemId));
    o.registerProperty("Title").onInterface(i).withGetter(text(kTrayTitle));
    o.registerProperty("Status").onInterface(i).withGetter(text("Active"));
    o.registerProperty("IconName").onInterface(i).withGetter(text(""));
    o.registerProperty("IconThemePath").onInterface(i).withGetter(text(""));
    // The wire form was made in the constructor, so a host's read costs a copy and no conversion.
    o.registerProperty("IconPixmap").onInterface(i).withGetter([this] { return pixmaps_; });
    o.registerProperty("OverlayIconName").onInterface(i).withGetter(text(""));
    o.registerProperty("OverlayIconPixmap").onInterface(i).withGetter([] { return std::vector<WirePixmap>{}; });
    o.registerProperty("AttentionIconName").onInterface(i).withGetter(text(""));
    o.registerProperty("AttentionIconPixmap").onInterface(i).withGetter([] { return std::vector<WirePixmap>{}; });
    o.registerProperty("AttentionMovieName").onInterface(i).withGetter(text(""));
    o.registerProperty("ToolTip").onInterface(i).withGetter([this] { return tool_tip_; });
    o.registerProperty("ItemIsMenu").onInterface(i).withGetter([] { return false; });
    o.registerProperty("Menu").onInterface(i).withGetter([] { return sdbus::ObjectPath(kMenuPath); });

    // A primary click opens the window; the host shows the menu itself on a secondary click,
    // and the item has nothing to do on a middle click or a scroll.
    o.registerMethod("Activate").onInterface(i).withInputParamNames("x", "y")
        .implementedAs([this](sdbus::Result<>&& answer, int32_t, int32_t) {
            answer.returnResults();
            on_activate(item_);
        });
    o.registerMethod("SecondaryActivate").onInterface(i).withInputParamNames("x", "y")
        .implementedAs([](int32_t, int32_t) {});
    o.registerMethod("ContextMenu").onInterface(i).withInputParamNames("x", "y")
        .implementedAs([](int32_t, int32_t) {});
    o.registerMethod("Scroll").onInterface(i).withInputParamNames("delta", "orientation")
        .implementedAs([](int32_t, const std::string&) {});

    // Never emitted (nothing changes after start), but hosts subscribe to them.
    o.registerSignal("NewTitle").onInterface(i);
    o.registerSignal("NewIcon").onInterface(i);
    o.registerSignal("NewAttentionIcon").onInterface(i);
    o.registerSignal("NewOverlayIcon").onInterface(i);
    o.registerSignal("NewToolTip").onInterface(i);
    o.registerSignal("NewStatus").onInterface(i).withParameters<std::string>("status");
    // Puts the collected properties, methods and signals on the bus, so each registration has to
    // come before it.
    o.finishRegistration();
}

// The root, a separator, an unknown id and events other than "clicked" give no index and do
// nothing. With a menu of three entries, a click on id 3 runs the action of entries_[2].
void TrayService::activate_entry(int32_t id, const std::string& event_id) {
    if (auto index = menu_.clicked_entry(id, event_id)) {
        if (entries_[*index].action) entries_[*index].action(item_);
    }
}

void TrayService::export_menu() {
    menu_object_ = sdbus::createObject(*bus_, kMenuPath);
    auto& o = *menu_object_;
    const char* i = kMenuInterface;
    o.registerProperty("Version").onInterface(i).withGetter([] { return uint32_t{3}; });
    o.registerProperty("TextDirection").onInterface(i).withGetter([] { return std::string("ltr"); });
    o.registerProperty("Status").onInterface(i).withGetter([] { return std::string("normal"); });
    o.registerProperty("IconThemePath").onInterface(i).withGetter([] { return std::vector<std::string>{}; });

    o.registerMethod("GetLayout").onInterface(i)
        .withInputParamNames("parentId", "recursionDepth", "propertyNames")
        .withOutputParamNames("revision", "layout")
        .implementedAs([this](int32_t parent, int32_t depth, const std::vector<std::string>& names) {
            auto layout = menu_.layout(parent, depth, names);
            // unknown_id() doesn't return, so layout holds a value on the next line.
            if (!layout) unknown_id(parent);
            return std::make_tuple(MenuTree::kRevision, std::move(*layout));
        });
    o.registerMethod("GetGroupProperties").onInterface(i)
        .withInputParamNames("ids", "propertyNames")
        .withOutputParamNames("properties")
        .implementedAs([this](const std::vector<int32_t>& ids, const std::vector<std::string>& names) {
            return menu_.group_properties(ids, names);
        });
    o.registerMethod("GetProperty").onInterface(i)
        .withInputParamNames("id", "name")
        .withOutputParamNames("value")
        .implementedAs([this](int32_t id, const std::string& name) {
            auto value = menu_.property(id, name);
            // property() gives the same empty result for an unknown id and for a missing property,
            // so has() is asked again to choose the error text. Asking a separator for "label" is
            // the second case.
            if (!value) {
                if (!menu_.has(id)) unknown_id(id);
                throw sdbus::Error(kInvalidArgs, "menu item " + std::to_string(id) + " has no property " + name);
            }
            return std::move(*value);
        });
    o.registerMethod("Event").onInterface(i)
        .withInputParamNames("id", "eventId", "data", "timestamp")
        .implementedAs([this](sdbus::Result<>&& answer, int32_t id, const std::string& event_id,
                              const sdbus::Variant&, uint32_t) {
            // The id is checked while an error can still be sent; after returnResults() the call
            // has had its one reply.
            if (!menu_.has(id)) unknown_id(id);
            answer.returnResults();
            activate_entry(id, event_id);
        });
    o.registerMethod("EventGroup").onInterface(i)
        .withInputParamNames("events")
        .withOutputParamNames("idErrors")
        .implementedAs([this](sdbus::Result<std::vector<int32_t>>&& answer, const std::vector<MenuEvent>& events) {
            // Known and unknown ids may be mixed. With three menu entries, events for ids 1 and 9
            // are answered with [9] and the one for id 1 is then acted on, while id 9 alone raises
            // the error. An empty group gets an empty list.
            std::vector<int32_t> id_errors;
            for (const auto& event : events) {
                if (!menu_.has(event.get<0>())) id_errors.push_back(event.get<0>());
            }
            // The protocol answers with an error only when none of the ids was found.
            if (!events.empty() && id_errors.size() == events.size()) unknown_id(id_errors.front());
            answer.returnResults(id_errors);
            for (const auto& event : events) {
                if (menu_.has(event.get<0>())) activate_entry(event.get<0>(), event.get<1>());
            }
        });
    o.registerMethod("AboutToShow").onInterface(i)
        .withInputParamNames("id")
        .withOutputParamNames("needUpdate")
        .implementedAs([this](int32_t id) {
            // The menu is fixed, so a known id reports that no update is needed.
            if (!menu_.has(id)) unknown_id(id);
            return false;
        });
    o.registerMethod("AboutToShowGroup").onInterface(i)
        .withInputParamNames("ids")
        .withOutputParamNames("updatesNeeded", "idErrors")
        .implementedAs([this](const std::vector<int32_t>& ids) {
            std::vector<int32_t> id_errors;
            for (int32_t id : ids) {
                if (!menu_.has(id)) id_errors.push_back(id);
            }
            return std::make_tuple(std::vector<int32_t>{}, id_errors);
        });

    o.registerSignal("ItemsPropertiesUpdated").onInterface(i)
        .withParameters<std::vector<MenuItemProperties>, std::vector<sdbus::Struct<int32_t, std::vector<std::string>>>>(
            "updatedProps", "removedProps");
    o.registerSignal("LayoutUpdated").onInterface(i).withParameters<uint32_t, int32_t>("revision", "parent");
    o.registerSignal("ItemActivationRequested").onInterface(i).withParameters<int32_t, uint32_t>("id", "timestamp");
    o.finishRegistration();
}

void TrayService::watch_for_watchers() {
    watcher_ = sdbus::createProxy(*bus_, kWatcherName, kWatcherPath);
    // The callback runs from processPendingRequest() on serve()'s thread, so the plain members it
    // changes need no lock. The returned slot keeps the subscription alive, and dropping it would
    // leave a restarted watcher unnoticed.
    watcher_match_ = bus_->addMatch(watcher_owner_match(), [this](sdbus::Message& message) {
        std::string name, old_owner, new_owner;
        message >> name >> old_owner >> new_owner;
        if (name != kWatcherName) return;
        // Whichever watcher held the item is gone or replaced, and its panel's icon with it;
        // what it still answers no longer counts.
        held_->store(false);
        // Invalidates an answer still on its way from the former owner, even when no new
        // registration follows. If attempt 4 is pending, the counter goes to 5 here and to 6 in
        // send_registration(), so answer 4 no longer matches.
        ++attempt_;
        retry_at_.reset();
        // An empty new owner means the name was released. The next owner to appear starts with the
        // full 50 retries.
        if (new_owner.empty()) return;
        retries_left_ = kRegistrationRetries;
        send_registration();
    });
}

// The number taken here travels with the callback, which lets on_registration_answer() tell a late
// answer from the current one. Callers leave retry_at_ empty, or the loop would send again while
// this attempt is pending.
void TrayService::send_registration() {
    // Asynchronous: waiting here would leave the item deaf to a watcher that asks it
    // something before it answers.
    const uint64_t attempt = ++attempt_;
    (void)watcher_->callMethodAsync("RegisterStatusNotifierItem")
        .onInterface(kWatcherInterface)
        .withArguments(bus_name_)
        .uponReplyInvoke([this, attempt](const sdbus::Error* error) { on_registration_answer(attempt, error); });
}

// Sorts the answer to the current attempt: success marks the item held, a silent or starting
// watcher sets retry_at_ for serve() to pick up, and other errors end the asking.
void TrayService::on_registration_answer(uint64_t attempt, const sdbus::Error* error) {
    if (attempt != attempt_) return;
    if (!error) {
        retry_at_.reset();
        held_->store(true);
        settle_first_registration(Status{});
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (watcher_silent(error->getName())) {
        // It owns its name but has not answered within the bus library's time-out (a panel
        // still loading at sign-in, or one that hangs): ask again and go on waiting.
        retry_at_ = now + kSilentWatcherRetryDelay;
        return;
    }
    // Each such answer uses up one retry, which a silent watcher's time-out does not. With none
    // left, the same error falls through to the final outcome below.
    if (watcher_not_ready(error->getName()) && retries_left_ > 0) {
        --retries_left_;
        retry_at_ = now + kRegistrationRetryDelay;
        return;
    }
    settle_first_registration(Error{one_line_error_text(error->what())});
}

void TrayService::settle_first_registration(Status status) {
    // A promise throws on a second set_value(), and this method is called after each accepted
    // registration and again when serve() ends. The first outcome stands.
    if (first_settled_) return;
    first_settled_ = true;
    first_registration_.set_value(std::move(status));
}

int TrayService::poll_timeout_ms(const sdbus::IConnection::PollData& poll) const {
    using namespace std::chrono;
    std::optional<microseconds> wait = poll.getRelativeTimeout();
    if (retry_at_) {
        const auto until_retry = duration_cast<microseconds>(*retry_at_ - steady_clock::now());
        wait = std::min(wait.value_or(until_retry), std::max(until_retry, microseconds(0)));
    }
    // poll() takes -1 as no limit, used when neither the bus nor a retry has a deadline.
    if (!wait) return -1;
    // Rounds up to whole milliseconds, so 1500 µs become 2 ms. Rounding down would turn a last 400
    // µs into 0 and make the loop spin until the deadline passed.
    return static_cast<int>((wait->count() + 999) / 1000);
}

void TrayService::serve() {
    try {
        send_registration();
        for (;;) {
            // The library may hold messages it has already read from the socket, and poll() would
            // not report those, so they are drained before waiting.
            while (bus_->processPendingRequest()) {
            }
            // Checked after the drain, since a callback there may have set or cleared the time.
            // Clearing it before sending keeps one retry from going out twice.
            if (retry_at_ && std::chrono::steady_clock::now() >= *retry_at_) {
                retry_at_.reset();
                send_registration();
                continue;
            }
            // Fetched afresh on each pass, because the events and the timeout change with the
            // messages and calls still pending.
            const auto poll = bus_->getEventLoopPollData();
            pollfd fd{poll.fd, poll.events, 0};
            // A signal that interrupts poll() just starts another pass; other failures end the
            // loop.
            if (::poll(&fd, 1, poll_timeout_ms(poll)) < 0 && errno != EINTR) break;
        }
    } catch (const std::exception&) {
        // The connection failed: the icon disappears with it and the program goes on.
    }
    // Both the break and a caught exception lead here. A caller still waiting on the future gets
    // this error instead of blocking on, and an outcome already settled is left as it was.
    held_->store(false);
    settle_first_registration(Error{"the tray's connection to the session bus ended"});
}

}  // namespace velmaron
