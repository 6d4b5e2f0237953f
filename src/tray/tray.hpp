#pragma once
// The tray icon: a StatusNotifierItem with a DBusMenu on the user's session bus.

#include "control/command_channel.hpp"

#include <atomic>
#include <memory>

namespace velmaron {

// Exports the item and registers it with the tray watcher. Once exported, the item stays on
// the bus for the life of the process, served on a thread of its own, and registers again
// with every watcher that appears later (a panel that starts or restarts after the program).
//
// held is that thread's to write for the rest of the run: true while a watcher holds the
// item, false before one accepts it, after it goes away or is replaced, and when the bus
// goes away. Readers load it whenever they need it.
//
// Waits at most a short while for the first watcher's answer, so that a watcher that owns
// its name but does not answer cannot hold up the start; its answer still counts when it
// comes. Returns whether a watcher accepted the item within that wait; false (silently) also
// when there is no session bus or no watcher.
bool start_tray(CommandSender commands, std::shared_ptr<std::atomic<bool>> held);

}  // namespace velmaron
