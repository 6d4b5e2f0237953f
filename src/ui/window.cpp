#include "ui/window.hpp"

#include "common/console.hpp"
#include "common/exit.hpp"
#include "ui/app_state.hpp"

namespace velmaron {
namespace {

// Placeholder until the window itself is built: nothing can be shown yet.
Status open_window(const std::shared_ptr<DesktopState>&, CommandReceiver&) {
    return Error{"the window is not part of this build"};
}

}  // namespace

void run_window(std::shared_ptr<DesktopState> state, CommandReceiver& commands, bool show_at_start) {
    bool show = show_at_start;
    for (;;) {
        if (show) {
            if (Status opened = open_window(state, commands); !opened) {
                err_line("window: {}", opened.error_text());
                if (!state->tray_available) end_process(1);
            }
            if (state->quit_requested) break;
        }
        std::optional<UiCommand> command = commands.receive();
        if (!command || *command == UiCommand::Quit) break;
        show = true;
    }
    save_shared_settings(*state);
    end_process(0);
}

void save_settings_now(AppState& app) {
    app.dirty_since.reset();
    (void)save_settings(snapshot_settings(*app.shared));
}

}  // namespace velmaron
