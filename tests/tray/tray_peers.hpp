#pragma once
// The tray item as real D-Bus peers see it: busctl on a DesktopSession's bus, the watcher's
// list of items, and the menu read with GetLayout.

#include "support/child.hpp"
#include "support/desktop_session.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmaron::testing {

// `busctl --user args…` on the session's bus; standard output, empty on failure.
inline std::string busctl(const DesktopSession& session, std::vector<std::string> args) {
    args.insert(args.begin(), {"busctl", "--user"});
    return session.run(std::move(args));
}

// True when `busctl --user args…` succeeded (for calls that answer with nothing).
inline bool busctl_ok(const DesktopSession& session, std::vector<std::string> args) {
    args.insert(args.begin(), {"busctl", "--user"});
    return run(std::move(args), session.child_options(), std::chrono::seconds(30)).status == 0;
}

// busctl's plain output split at white space (its strings are quoted and carry no blanks
// in what these tests read).
inline std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The watcher's RegisteredStatusNotifierItems, as printed ("as 1 \"…\"").
inline std::string registered_items(const DesktopSession& session) {
    return busctl(session, {"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
}

inline bool watcher_lists(const DesktopSession& session, const std::string& bus_name) {
    return registered_items(session).find(bus_name) != std::string::npos;
}

struct MenuRow {
    int id = 0;
    std::string type;  // as the item gives it; empty when left to the default ("standard")
    std::string label;
    bool operator==(const MenuRow&) const = default;
};

// The top level of the item's menu through GetLayout (all properties, full depth).
inline std::vector<MenuRow> menu_rows(const DesktopSession& session, const std::string& bus_name,
                                      const std::string& menu_path = "/MenuBar") {
    const std::string json = busctl(session, {"--json=short", "call", "--", bus_name, menu_path,
                                              "com.canonical.dbusmenu", "GetLayout", "iias", "0", "-1", "0"});
    if (json.empty()) return {};
    TempDir tmp;
    write_file(tmp.file("layout.json"), json);
    const RunResult rows = run({"jq", "-r",
                                ".data[1][2][] | .data | [(.[0] | tostring), (.[1].type.data // \"\"), "
                                "(.[1].label.data // \"\")] | join(\"\\t\")",
                                tmp.file("layout.json")});
    std::vector<MenuRow> out;
    std::istringstream in(rows.out);
    for (std::string line; std::getline(in, line);) {
        const auto a = line.find('\t');
        const auto b = line.find('\t', a + 1);
        out.push_back({std::stoi(line.substr(0, a)), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return out;
}

inline std::optional<int> menu_id(const std::vector<MenuRow>& rows, const std::string& label) {
    for (const auto& row : rows) {
        if (row.label == label) return row.id;
    }
    return std::nullopt;
}

}  // namespace velmaron::testing
