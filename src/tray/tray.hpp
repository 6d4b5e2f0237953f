#pragma once
// The tray icon: a StatusNotifierItem with a DBusMenu on the user's session bus.

#include "control/command_channel.hpp"

namespace velmaron {

// Exports the item and registers it with the tray watcher. True when a watcher accepted it;
// false (silently) when there is no session bus or no watcher. Once exported, the item stays
// on the bus for the life of the process, served on a thread of its own, and registers again
// with every watcher that appears later (a panel that starts or restarts); the result does
// not change with that.
bool start_tray(CommandSender commands);

}  // namespace velmaron
