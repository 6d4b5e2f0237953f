// The text of the desktop entry: pure, so that any executable path can be tried against the
// desktop's own tools.
#include "common/product.hpp"
#include "common/text.hpp"
#include "desktop/desktop_files.hpp"

#include <fmt/format.h>

namespace velmaron {

std::string desktop_exec_quoted(std::string_view argument) {
    const std::string text = utf8_lossy(argument);
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            // One backslash quotes the character inside the double quotes; the string
            // value's own escaping turns that backslash into two.
            case '"': out += "\\\\\""; break;
            case '`': out += "\\\\`"; break;
            case '$': out += "\\\\$"; break;
            case '\\': out += "\\\\\\\\"; break;
            // Field codes start with %: a literal one is doubled.
            case '%': out += "%%"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

std::string desktop_exec_value(std::string_view executable, std::string_view exec_arg) {
    std::string value;
    // GLib-based launchers look for the program of Exec before they turn %% back into %, so
    // they refuse an entry whose program path holds a %. Such a path is handed to the shell
    // as an argument instead, where %% is undone first, and the shell replaces itself with
    // exactly that file.
    if (executable.find('%') != std::string_view::npos)
        value = "/bin/sh -c " + desktop_exec_quoted("exec \"$0\" \"$@\"") + " ";
    value += desktop_exec_quoted(executable);
    value += ' ';
    value += exec_arg;
    return value;
}

std::string format_desktop_entry_for(std::string_view executable, std::string_view exec_arg) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Velmaron\n"
        "GenericName=Wireless microphone\n"
        "Comment=Use your phone as a wireless microphone\n"
        "Exec={}\n"
        "Icon=velmaron\n"
        "Terminal=false\n"
        "Categories=AudioVideo;Audio;\n"
        "Keywords=microphone;mic;phone;iphone;android;\n"
        "StartupWMClass={}\n",
        desktop_exec_value(executable, exec_arg), kWindowClass);
}

std::string format_autostart_entry_for(std::string_view executable) {
    return format_desktop_entry_for(executable, "--tray") + "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace velmaron
