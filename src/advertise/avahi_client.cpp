#include "advertise/avahi_client.hpp"

namespace velmaron {

// Stop-gap until the D-Bus client is built.
bool avahi_available() { return false; }

}  // namespace velmaron
