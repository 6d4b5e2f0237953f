#pragma once
// The tray icon: a StatusNotifierItem with a DBusMenu on the user's session bus.

#include "control/command_channel.hpp"

namespace velmaron {

// Exports the item and registers it with the tray watcher. True when a watcher accepted it;
// false (silently) when there is no session bus or no watcher.
bool start_tray(CommandSender commands);

}  // namespace velmaron
