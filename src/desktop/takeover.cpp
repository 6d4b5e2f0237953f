#include "desktop/takeover.hpp"

#include "common/console.hpp"
#include "common/paths.hpp"
#include "desktop/desktop_files.hpp"
#include "desktop/settings.hpp"
#include "desktop/user_service.hpp"

namespace velmaron {

bool take_over_background_service(const DesktopState& state, const ProcessReplacer& replace) {
    // Every step before the restart is best effort: whatever the service manager says, the
    // fresh instance either gets the port or shows the notice again.
    const bool was_enabled = user_service_enabled();
    (void)tear_down_user_service();
    if (was_enabled) (void)write_autostart_entry();
    save_shared_settings(state);

    // After an update replaced the executable, this runs the updated program.
    if (Result<ProgramToRerun> program = program_to_rerun()) {
        const std::string& exe = program.value().exec_path;
        const Error failed = replace(exe, {exe, "--gui"});
        err_line("restart failed: {}", failed.text);
    }
    return autostart_enabled();
}

}  // namespace velmaron
