#pragma once

#include <cstdint>
#include <string>

namespace velmaron {

// Prints the diagnosis of PipeWire, Avahi, the UDP port, the firewall and the LAN addresses.
void run_doctor();

// The outcome of one `firewall-cmd` query.
enum class FirewallAnswer : uint8_t {
    Open = 0,         // exit status 0
    Blocked = 1,      // exit status 1
    Unknown = 2,      // any other status, or ended by a signal
    Unavailable = 3,  // could not be started
};

// Runs `firewall-cmd` with the two arguments, output captured and discarded.
FirewallAnswer query_firewall(const std::string& first, const std::string& second);

}  // namespace velmaron
