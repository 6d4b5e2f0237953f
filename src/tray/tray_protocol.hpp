#pragma once
// How the tray item is spoken on the session bus: bus names, object paths, interface names,
// the wire types and the menu as the DBusMenu protocol lays it out (ids, properties, the
// layout tree). No behaviour lives here: what a click does is the item's business.

#include "tray/tray_item.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmaron::tray_dbus {

inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// "org.kde.StatusNotifierItem-{pid}-1": the name hosts expect of an item's own connection.
std::string item_bus_name(long pid);
// The bus daemon's NameOwnerChanged for the watcher's name: a watcher that starts or
// restarts (a panel restart) forgets every item, so each must register again.
std::string watcher_owner_match();
// True for the errors of a watcher that owns its name but does not serve its object yet (it
// takes the name first): worth asking again shortly.
bool watcher_not_ready(const std::string& error_name);
// True for the error of a call that the watcher left unanswered until the time-out: it owns
// its name but is busy or hangs; asking again costs one message per time-out.
bool watcher_silent(const std::string& error_name);

// a(iiay)
using WirePixmap = sdbus::Struct<int32_t, int32_t, std::vector<uint8_t>>;
// (sa(iiay)ss)
using WireToolTip = sdbus::Struct<std::string, std::vector<WirePixmap>, std::string, std::string>;

std::vector<WirePixmap> wire_pixmaps(const std::vector<IconPixmap>& icons);
WireToolTip wire_tool_tip(const TrayToolTip& tip);

// a{sv}
using MenuProperties = std::map<std::string, sdbus::Variant>;
// (ia{sv}av): id, properties, children (each a variant holding the same structure)
using MenuLayout = sdbus::Struct<int32_t, MenuProperties, std::vector<sdbus::Variant>>;
// (ia{sv})
using MenuItemProperties = sdbus::Struct<int32_t, MenuProperties>;
// (isvu): id, event id, data, timestamp
using MenuEvent = sdbus::Struct<int32_t, std::string, sdbus::Variant, uint32_t>;

// The menu as DBusMenu sees it: a root (id 0) whose children are the entries, entry i
// having id i + 1. The tree never changes, so its revision stays 1.
class MenuTree {
public:
    static constexpr int32_t kRootId = 0;
    static constexpr uint32_t kRevision = 1;

    explicit MenuTree(const std::vector<TrayMenuEntry>& entries);

    bool has(int32_t id) const;
    // The subtree under parent, recursion_depth levels deep (-1: all, 0: parent alone), each
    // node with the properties named (all when names is empty). None for an unknown id.
    std::optional<MenuLayout> layout(int32_t parent, int32_t recursion_depth,
                                     const std::vector<std::string>& names) const;
    // The properties of each known id, in the order asked; unknown ids are left out.
    std::vector<MenuItemProperties> group_properties(const std::vector<int32_t>& ids,
                                                     const std::vector<std::string>& names) const;
    // None for an unknown id or a property the node does not carry.
    std::optional<sdbus::Variant> property(int32_t id, const std::string& name) const;
    // The index of the entry that the event activates: a "clicked" on a standard entry.
    std::optional<size_t> clicked_entry(int32_t id, const std::string& event_id) const;

private:
    MenuLayout node(size_t index, int32_t depth, const std::vector<std::string>& names) const;
    MenuProperties filtered(size_t index, const std::vector<std::string>& names) const;

    // Index 0 is the root, index i + 1 entry i.
    std::vector<MenuProperties> properties_;
    std::vector<bool> clickable_;
};

}  // namespace velmaron::tray_dbus
