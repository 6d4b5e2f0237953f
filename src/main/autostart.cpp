#include "main/autostart.hpp"

#include "common/console.hpp"
#include "common/exit.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "desktop/user_service.hpp"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <string>

namespace velmaron {
namespace {

[[noreturn]] void fail(const std::string& text) {
    err_line("autostart: {}", text);
    end_process(1);
}

std::string unit_path_or_fail() {
    std::optional<UserPath> path = user_unit_path();
    if (!path) fail("neither XDG_CONFIG_HOME nor HOME is set");
    return path->full();
}

}  // namespace

std::string exec_start_line(std::string_view executable_path, const Options& options) {
    std::string line = exec_start_program(executable_path);
    if (options.name != kDefaultName) line += " --name " + exec_start_quoted(options.name);
    if (options.node_name != kDefaultNodeName)
        line += " --node-name " + exec_start_quoted(options.node_name);
    if (options.channels != 1) line += fmt::format(" --channels {}", options.channels);
    if (options.gain && *options.gain != kDefaultGain) line += " --gain " + shortest_decimal(*options.gain);
    if (options.prefill_ms && *options.prefill_ms != kDefaultPrefillMs)
        line += " --prefill-ms " + shortest_decimal(*options.prefill_ms);
    if (options.mdns == MdnsMode::Off) line += " --no-mdns";
    if (options.fifo) line += " --fifo " + exec_start_quoted(*options.fifo);
    return line;
}

void run_autostart_on(const Options& options) {
    const std::string unit_path = unit_path_or_fail();

    Result<ProgramToRerun> program = program_to_rerun();
    if (!program) fail(fmt::format("cannot resolve own path: {}", program.error_text()));
    // This program's file was deleted and nothing replaced it: no path would start it.
    if (!program.value().named_path) fail(fmt::format("cannot resolve own path: {}", os_error_text(ENOENT)));

    if (Status installed = install_user_service(exec_start_line(*program.value().named_path, options)); !installed)
        fail(installed.error_text());

    // Lingering keeps the user manager (and so the service) running without a login
    // session. It is a wish, not a requirement: a refusal only adds a note.
    const char* user = std::getenv("USER");
    std::string user_text = user != nullptr && is_valid_utf8(user) ? user : "";
    Result<ProcessExit> linger = run_direct({"loginctl", "enable-linger", user_text});
    const bool lingering = linger.ok() && linger.value().success();

    std::string message = fmt::format("autostart on → {}\n  systemctl --user status velmaron-receiver",
                                      utf8_lossy(unit_path));
    if (!lingering) {
        message +=
            "\n  (could not enable lingering — run `sudo loginctl enable-linger $USER` if you "
            "want it alive without a login session)";
    }
    out_line("{}", message);
    end_process(0);
}

void run_autostart_off() {
    // Checked first: without a configuration directory there is no unit to speak of, and
    // the service manager is left alone.
    (void)unit_path_or_fail();
    if (Status removed = tear_down_user_service(); !removed) fail(removed.error_text());
    out_line("autostart off (unit removed)");
    end_process(0);
}

}  // namespace velmaron
