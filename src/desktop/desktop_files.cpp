// Placeholder: the desktop files are being built.
#include "desktop/desktop_files.hpp"

namespace velmaron {

std::string format_desktop_entry(std::string_view) { return {}; }
void install_desktop_files() {}
Status write_autostart_entry() { return Error{"not built"}; }
Status set_autostart(bool) { return Error{"not built"}; }
bool autostart_enabled() { return false; }

}  // namespace velmaron
