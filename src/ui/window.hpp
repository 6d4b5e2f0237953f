#pragma once
// The window loop that owns the main thread in desktop mode.

#include "control/command_channel.hpp"
#include "desktop/desktop_state.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velmaron {

// Opens the window now when show_at_start, then: while the window is closed, waits on the
// command channel; Show opens a fresh window, Quit (or a closed channel) saves the settings
// and ends the process with status 0. A window that cannot open, or whose display goes away
// while it is open, is reported; without a tray the process then ends with status 1 (a
// setting changed just before is stored as the window goes), with a tray it waits for the
// next Show. A display lost while the window is being made cannot be recovered from in this
// process image (the libraries underneath are left broken): the settings are saved and, with
// a tray, the process is replaced by a fresh run of the program with `restart_arguments`
// (which start it hidden in the tray); without one it ends with status 1. Never returns.
[[noreturn]] void run_window(std::shared_ptr<DesktopState> state, CommandReceiver& commands,
                             bool show_at_start, std::vector<std::string> restart_arguments);

}  // namespace velmaron
