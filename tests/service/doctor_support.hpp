/*
 * Builds the expected pieces of the doctor report as exact text, which the tests join in report
 * order and compare with the real output. Each function's text ends in a newline, so plain
 * concatenation is enough.
 */
#pragma once
// Running --doctor in a network of its own, with the external commands replaced.

#include "service/stub_commands.hpp"
#include "support/private_host.hpp"

#include <string>
#include <vector>

namespace velmaron::testing {

// As wide as "firewall ....... " (8 + 1 + 7 + 1 = 17), so hints line up under the text after the
// label.
inline const std::string kHint(17, ' ');

inline std::string doctor_header() { return "velmaron-receiver 0.2.0 — doctor\n\n"; }

inline std::string pipewire_unreachable() {
    return "PipeWire ....... NOT reachable (Creation failed)\n" + kHint +
           "try: systemctl --user status pipewire wireplumber\n";
}

inline std::string avahi_absent() {
    return "Avahi .......... absent (will use the built-in responder)\n";
}

inline std::string firewalld_hints() {
    return kHint + "sudo firewall-cmd --permanent --add-port=45333/udp\n" + kHint +
           "sudo firewall-cmd --permanent --add-service=mdns\n" + kHint +
           "sudo firewall-cmd --reload\n";
}

inline std::string no_firewall() {
    return "firewall ....... no firewalld or ufw (nothing to do, or check your own firewall)\n";
}

inline std::string lan_heading() { return "\nLAN addresses the phone can use:\n"; }

}  // namespace velmaron::testing
