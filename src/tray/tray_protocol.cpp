/*
 * Turns the tray's plain data into D-Bus strings and wire values and answers menu queries from two
 * tables. The MenuTree constructor fills those tables once and the const methods then read them,
 * so an answer depends just on the arguments. A query first passes its id through has(), then
 * filtered() picks the properties, and node() builds the layout reply from them. The two
 * error-name tests sort failed registrations for the service's retry logic.
 */
#include "tray/tray_protocol.hpp"

#include <fmt/format.h>


namespace velmaron::tray_dbus {

std::string item_bus_name(long pid) { return fmt::format("org.kde.StatusNotifierItem-{}-1", pid); }

std::string watcher_owner_match() {
    return fmt::format(
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
        "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='{}'",
        kWatcherName);
}

bool watcher_not_ready(const std::string& error_name) {
    return error_name == "org.freedesktop.DBus.Error.UnknownObject" ||
           error_name == "org.freedesktop.DBus.Error.UnknownInterface" ||
           error_name == "org.freedesktop.DBus.Error.UnknownMethod";
}

bool watcher_silent(const std::string& error_name) {
    return error_name == "org.freedesktop.DBus.Error.NoReply" || error_name == "org.freedesktop.DBus.Error.Timeout";
}

std::vector<WirePixmap> wire_pixmaps(const std::vector<IconPixmap>& icons) {
    std::vector<WirePixmap> out;
    out.reserve(icons.size());
    for (const auto& icon : icons) out.emplace_back(icon.width, icon.height, icon.argb);
    return out;
}

WireToolTip wire_tool_tip(const TrayToolTip& tip) {
    return WireToolTip{tip.icon_name, wire_pixmaps(tip.images), tip.title, tip.description};
}

// The two tables grow together, one push each per node, so the same id indexes both. Three entries
// give ids 0 to 3. Skipping a push for one kind of entry would shift the clickable flags against
// the properties.
MenuTree::MenuTree(const std::vector<TrayMenuEntry>& entries) {
    properties_.push_back({{"children-display", sdbus::Variant(std::string("submenu"))}});
    clickable_.push_back(false);
    for (const auto& entry : entries) {
        if (entry.kind == TrayMenuKind::Separator) {
            properties_.push_back({{"type", sdbus::Variant(std::string("separator"))},
                                   {"visible", sdbus::Variant(true)}});
            clickable_.push_back(false);
        } else {
            properties_.push_back({{"type", sdbus::Variant(std::string("standard"))},
                                   {"label", sdbus::Variant(entry.label)},
                                   {"enabled", sdbus::Variant(true)},
                                   {"visible", sdbus::Variant(true)}});
            clickable_.push_back(true);
        }
    }
}

bool MenuTree::has(int32_t id) const { return id >= 0 && static_cast<size_t>(id) < properties_.size(); }

MenuProperties MenuTree::filtered(size_t index, const std::vector<std::string>& names) const {
    // No bounds check here: the callers have tested the id with has() or take the index from a
    // loop over properties_. An unknown name is skipped, and a name asked for twice is inserted
    // once because the result is a map.
    const auto& all = properties_[index];
    if (names.empty()) return all;
    MenuProperties out;
    for (const auto& name : names) {
        if (auto it = all.find(name); it != all.end()) out.insert(*it);
    }
    return out;
}

MenuLayout MenuTree::node(size_t index, int32_t depth, const std::vector<std::string>& names) const {
    std::vector<sdbus::Variant> children;
    // Entries are leaves whatever the depth. From the root, depth 1 lists the entries and leaves
    // depth 0 for them, while -1 is handed down unchanged and so sets no limit.
    if (index == kRootId && depth != 0) {
        for (size_t child = 1; child < properties_.size(); ++child) {
            children.emplace_back(node(child, depth < 0 ? depth : depth - 1, names));
        }
    }
    return MenuLayout{static_cast<int32_t>(index), filtered(index, names), std::move(children)};
}

std::optional<MenuLayout> MenuTree::layout(int32_t parent, int32_t recursion_depth,
                                           const std::vector<std::string>& names) const {
    if (!has(parent)) return std::nullopt;
    return node(static_cast<size_t>(parent), recursion_depth, names);
}

std::vector<MenuItemProperties> MenuTree::group_properties(const std::vector<int32_t>& ids,
                                                           const std::vector<std::string>& names) const {
    std::vector<MenuItemProperties> out;
    for (int32_t id : ids) {
        if (has(id)) out.emplace_back(id, filtered(static_cast<size_t>(id), names));
    }
    return out;
}

std::optional<sdbus::Variant> MenuTree::property(int32_t id, const std::string& name) const {
    if (!has(id)) return std::nullopt;
    const auto& all = properties_[static_cast<size_t>(id)];
    auto it = all.find(name);
    if (it == all.end()) return std::nullopt;
    return it->second;
}

std::optional<size_t> MenuTree::clicked_entry(int32_t id, const std::string& event_id) const {
    // has() must come before the unchecked clickable_ lookup. The root's flag is false, so id 0
    // stops here and the subtraction can't wrap; id 3 gives entry 2.
    if (event_id != "clicked" || !has(id) || !clickable_[static_cast<size_t>(id)]) return std::nullopt;
    return static_cast<size_t>(id) - 1;
}

}  // namespace velmaron::tray_dbus
