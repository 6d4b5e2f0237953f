/*
 * Runs one systemctl call and folds a failed start and a failed command into the same failure
 * value. Its started flag tells with_command whether the text still needs the command in front or
 * already names the program.
 */
#include "desktop/systemctl.hpp"

#include "common/process.hpp"

#include <fmt/format.h>

namespace velmaron {

std::string SystemctlFailure::with_command() const {
    if (!started) return text;
    return fmt::format("{}: {}", command, text);
}

std::optional<SystemctlFailure> run_systemctl_user(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    Result<CapturedRun> run = run_captured(argv);
    if (run && run.value().exit.success()) return std::nullopt;

    SystemctlFailure failure{fmt::format("{}", fmt::join(argv, " ")), run.ok(), {}};
    failure.text = run ? decoded_stderr(run.value().err) : fmt::format("systemctl: {}", run.error_text());
    return failure;
}

}  // namespace velmaron
