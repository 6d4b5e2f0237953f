#pragma once

namespace velmaron {

// Prints the diagnosis of PipeWire, Avahi, the UDP port, the firewall and the LAN addresses.
void run_doctor();

}  // namespace velmaron
