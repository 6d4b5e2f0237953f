#pragma once
// DNS-SD advertisement of "_velmaron._udp" on port 45333 under the host label, through the
// Avahi daemon or the built-in responder.

#include "advertise/builtin_responder.hpp"
#include "advertise/mdns_mode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace velmaron {

// The running advertisement. Nothing in it changes after start_advertising returns: a
// rename by the Avahi watchdog stays inside the watchdog.
struct Advertiser {
    struct Avahi {
        std::string name;            // the instance name of the first successful publish
        std::string daemon_version;  // GetVersionString, as the daemon words it
    };
    using Builtin = BuiltinAdvertisement;
    struct Off {};

    std::variant<Avahi, Builtin, Off> value = Off{};
};

// Where the host label comes from. host_label() fills it from the process environment and
// the real files; tests point the paths elsewhere.
struct HostLabelSources {
    std::optional<std::string> computername;  // COMPUTERNAME, none when unset
    std::optional<std::string> hostname;      // HOSTNAME, none when unset
    std::string kernel_hostname_path = "/proc/sys/kernel/hostname";
    std::string etc_hostname_path = "/etc/hostname";
};

// The name the computer is listed under: ASCII letters, digits and "-", never empty,
// never a ".".
std::string host_label();
std::string host_label_from(const HostLabelSources& sources);

// Starts the advertisement in the given mode. Prints one line for the outcome (two after
// a fallback from Avahi to the built-in responder), starts at most one thread, never
// fails. Blocks while the daemon answers.
Advertiser start_advertising(MdnsMode mode, const std::string& label);

// Avahi: the entry group stays published and its watchdog goes on. Built-in responder: the
// service is withdrawn (without waiting) and this handle let go; the address watch goes on.
void destroy_advertiser(Advertiser advertiser);

}  // namespace velmaron
