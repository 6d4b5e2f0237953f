#include "desktop/systemctl.hpp"

#include "common/process.hpp"

#include <fmt/format.h>

namespace velmaron {
namespace {

// Runs systemctl with argv[1..]; on a non-zero exit or a signal hands back the command's
// standard error, decoded and trimmed. A start failure is already a finished error text.
struct Outcome {
    bool started = false;
    bool succeeded = false;
    std::string text;  // start failure, or the child's standard error
};

Outcome run(std::vector<std::string> argv) {
    Result<CapturedRun> run = run_captured(argv);
    if (!run) return Outcome{false, false, fmt::format("systemctl: {}", run.error_text())};
    if (run.value().exit.success()) return Outcome{true, true, {}};
    return Outcome{true, false, decoded_stderr(run.value().err)};
}

}  // namespace

Status run_systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome outcome = run(std::move(argv));
    if (outcome.succeeded) return {};
    if (!outcome.started) return Error{std::move(outcome.text)};
    return Error{fmt::format("systemctl {}: {}", fmt::join(args, " "), outcome.text)};
}

Status run_systemctl_user(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome outcome = run(std::move(argv));
    if (outcome.succeeded) return {};
    return Error{std::move(outcome.text)};
}

}  // namespace velmaron
