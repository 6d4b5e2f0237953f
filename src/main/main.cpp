// Entry point of velmaron-receiver.

#include "common/console.hpp"
#include "common/exit.hpp"
#include "control/control_client.hpp"
#include "desktop/desktop_files.hpp"
#include "main/autostart.hpp"
#include "main/cli.hpp"
#include "main/console_mode.hpp"
#include "main/desktop_mode.hpp"
#include "main/doctor.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmaron {
namespace {

// Before anything else: a write to a pipe whose reader has gone must fail with EPIPE
// instead of killing the process, and closed standard descriptors are opened on
// /dev/null so that no socket or file of ours ends up as "standard output".
void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

int main_entry(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ScanOutcome outcome = scan_command_line(args);

    if (auto* failure = std::get_if<ScanFailure>(&outcome)) {
        err_line("{}", failure->message);
        if (failure->show_usage) write_stdout(usage_text());
        return 2;
    }
    if (auto* action = std::get_if<ImmediateAction>(&outcome)) {
        switch (*action) {
            case ImmediateAction::Version:
                out_line("{} {}", kProgramName, kVersion);
                break;
            case ImmediateAction::Help:
                write_stdout(usage_text());
                break;
            case ImmediateAction::Doctor:
                run_doctor();
                break;
            case ImmediateAction::Quit:
                quit_running_instance();
                break;
            case ImmediateAction::SetupDesktop:
                install_desktop_files();
                if (Status on = set_autostart(true); !on) err_line("autostart: {}", on.error_text());
                break;
        }
        return 0;
    }

    auto& parsed = std::get<ParsedCommandLine>(outcome);
    if (parsed.autostart) {
        if (*parsed.autostart == AutostartChoice::On) run_autostart_on(parsed.options);
        run_autostart_off();
    }
    if (parsed.ui_mode) {
        run_desktop_mode(std::move(parsed.options), *parsed.ui_mode);
    }
    run_console_mode(parsed.options);
    end_process(0);  // the receiver and stats threads are still running
}

}  // namespace
}  // namespace velmaron

int main(int argc, char** argv) {
    velmaron::prepare_process();
    return velmaron::main_entry(argc, argv);
}
