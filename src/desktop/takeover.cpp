#include "desktop/takeover.hpp"

#include "common/console.hpp"
#include "common/paths.hpp"
#include "common/product.hpp"
#include "desktop/desktop_files.hpp"
#include "desktop/settings.hpp"
#include "desktop/systemctl.hpp"

#include <cerrno>
#include <unistd.h>

extern char** environ;

namespace velmaron {

Error replace_process_image(const std::string& path, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execve(path.c_str(), args.data(), environ);
    return os_error(errno);
}

bool take_over_background_service(const DesktopState& state, const ProcessReplacer& replace) {
    // Every step before the restart is best effort: whatever the service manager says, the
    // fresh instance either gets the port or shows the notice again.
    const bool was_enabled = run_systemctl_user({"is-enabled", "--quiet", kServiceUnitName}).ok();
    (void)run_systemctl_user({"disable", "--now", kServiceUnitName});
    if (std::optional<std::string> unit = user_unit_path()) (void)::unlink(unit->c_str());
    (void)run_systemctl_user({"daemon-reload"});
    if (was_enabled) (void)write_autostart_entry();
    (void)save_settings(snapshot_settings(state));

    // After an update replaced the executable, this runs the updated program.
    if (Result<ProgramToRerun> program = program_to_rerun()) {
        const std::string& exe = program.value().exec_path;
        const Error failed = replace(exe, {exe, "--gui"});
        err_line("restart failed: {}", failed.text);
    }
    return autostart_enabled();
}

}  // namespace velmaron
