// Placeholder: the reader and writer are being built.
#include "desktop/settings.hpp"

#include "desktop/desktop_state.hpp"

namespace velmaron {

std::optional<std::string> settings_path() { return std::nullopt; }
Settings parse_settings(std::string_view) { return {}; }
Settings load_settings() { return {}; }
std::string format_settings(const Settings&) { return {}; }
Status save_settings(const Settings&) { return Error{"no settings directory"}; }

Settings snapshot_settings(const DesktopState& state) {
    std::lock_guard lock(state.settings_mu);
    return state.settings;
}

void save_shared_settings(const DesktopState& state) { (void)save_settings(snapshot_settings(state)); }

}  // namespace velmaron
