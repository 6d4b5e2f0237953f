#pragma once

namespace velmaron {

// True when the system bus can be reached and the Avahi daemon answers its version query.
// Blocks until it knows; prints nothing.
bool avahi_available();

}  // namespace velmaron
