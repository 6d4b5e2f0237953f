#include "tray/tray.hpp"

namespace velmaron {

bool start_tray(CommandSender) { return false; }

}  // namespace velmaron
