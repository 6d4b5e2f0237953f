#pragma once
// Publishing the receiver's service through the Avahi daemon: each publish withdraws the
// previous entry group and registers the service afresh in a new one.

#include "advertise/avahi_client.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>

namespace velmaron {

struct AvahiState {
    // The entry group holding the service; none until a publish succeeds, and none from the
    // start of every publish until it succeeds.
    std::optional<std::string> group;
    // The instance name to publish; the watchdog replaces it after a collision.
    std::string name;
    // GetHostNameFqdn's reply at the last successful publish, byte for byte; empty before.
    std::string host;
    // Every proxy of the publisher and the watchdog is built on this one connection. The
    // daemon ties entry groups to the connection that made them.
    AvahiConnectionHandle connection;
};

// The fixed service description with the given instance name.
AvahiServiceArgs avahi_service_args(const std::string& name);

// Publishes state.name. Prints nothing. Errors: "avahi server proxy: {}",
// "GetHostNameFqdn: {}", "EntryGroupNew: {}", "entry group path: {}",
// "entry group proxy: {}", "AddService: {}", "Commit: {}".
Status advertise_with_avahi(AvahiState& state);

std::string wrap_add_service_error(const Error& error);
std::string wrap_commit_error(const Error& error);

// Lets go of the state (and with it this holder's share of the connection). Sends nothing
// to the daemon.
void destroy_avahi_state(AvahiState state);

}  // namespace velmaron
