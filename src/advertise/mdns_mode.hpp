#pragma once

#include <cstdint>

namespace velmaron {

// How the service is advertised (--mdns): Auto tries the Avahi daemon and falls back to the
// built-in responder, Avahi insists on the daemon first, Builtin skips it, Off advertises
// nothing.
enum class MdnsMode : uint8_t { Auto = 0, Avahi = 1, Builtin = 2, Off = 3 };

}  // namespace velmaron
