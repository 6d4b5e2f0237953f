/*
 * Supplies what the tray icon shows and does: its pixmaps, tooltip, menu and the handlers behind
 * them. The handlers hold no state and only send a UiCommand through the item's channel, so
 * showing the window or quitting is left to whoever receives it.
 */
#include "tray/tray_item.hpp"

namespace velmaron {

IconPixmap argb_pixmap(const IconImage& image) {
    IconPixmap pixmap{static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), {}};
    // Rounded down to whole pixels, in step with the loop: 10 input bytes give 8.
    pixmap.argb.resize(image.rgba.size() - image.rgba.size() % 4);
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        // Alpha moves to the front, as a StatusNotifierItem pixmap is ARGB in network byte order:
        // 11 22 33 FF becomes FF 11 22 33.
        pixmap.argb[i] = image.rgba[i + 3];
        pixmap.argb[i + 1] = image.rgba[i];
        pixmap.argb[i + 2] = image.rgba[i + 1];
        pixmap.argb[i + 3] = image.rgba[i + 2];
    }
    return pixmap;
}

IconPixmap render_tray_icon(uint32_t size) { return argb_pixmap(load_app_icon(size)); }

TrayToolTip tray_tool_tip() { return TrayToolTip{"", {}, kTrayTitle, "Your phone as a wireless microphone"}; }

// The separator has a null handler, so check for null before calling one.
std::vector<TrayMenuEntry> build_tray_menu() {
    return {
        {TrayMenuKind::Standard, "Open Velmaron", &on_menu_open},
        {TrayMenuKind::Separator, "", nullptr},
        {TrayMenuKind::Standard, "Quit Velmaron", &on_menu_quit},
    };
}

// The result of a send is ignored: a window loop that is gone has nothing left to show.
void on_activate(const TrayItem& item) { (void)item.commands.send(UiCommand::Show); }
void on_menu_open(const TrayItem& item) { (void)item.commands.send(UiCommand::Show); }
void on_menu_quit(const TrayItem& item) { (void)item.commands.send(UiCommand::Quit); }

}  // namespace velmaron
