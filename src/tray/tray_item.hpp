#pragma once
// What the tray icon is and does, apart from how it is spoken over D-Bus: the two icon
// images, the tool tip, the menu and what a click on the icon or a menu entry sends to the
// window loop.

#include "control/command_channel.hpp"
#include "desktop/app_icon.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace velmaron {

// One icon image as tray hosts take it: rows from top to bottom, four bytes per pixel in
// the order alpha, red, green, blue (ARGB32 in network byte order).
struct IconPixmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> argb;

    bool operator==(const IconPixmap&) const = default;
};

struct TrayToolTip {
    std::string icon_name;
    std::vector<IconPixmap> images;
    std::string title;
    std::string description;

    bool operator==(const TrayToolTip&) const = default;
};

// The item's fixed state, read by the service's handlers on its own thread.
struct TrayItem {
    CommandSender commands;
    // Rendered once at start: 32 × 32, then 64 × 64.
    std::vector<IconPixmap> icons;
};

enum class TrayMenuKind { Standard, Separator };

struct TrayMenuEntry {
    TrayMenuKind kind = TrayMenuKind::Standard;
    std::string label;                  // empty for a separator
    void (*action)(const TrayItem&) = nullptr;  // none for a separator
};

inline constexpr const char* kTrayItemId = "velmaron";
inline constexpr const char* kTrayTitle = "Velmaron";

// Straight RGBA reordered to ARGB, pixel by pixel; width and height those of the image.
IconPixmap argb_pixmap(const IconImage& image);
// The application icon at size × size (or the 16 × 16 fallback) as an ARGB image.
IconPixmap render_tray_icon(uint32_t size);
TrayToolTip tray_tool_tip();
// "Open Velmaron", a separator, "Quit Velmaron".
std::vector<TrayMenuEntry> build_tray_menu();

// The handlers. Each sends one command; a send to a window loop that is gone is ignored.
void on_activate(const TrayItem& item);
void on_menu_open(const TrayItem& item);
void on_menu_quit(const TrayItem& item);

}  // namespace velmaron
