#include "advertise/avahi_publish.hpp"

#include "common/product.hpp"

#include <fmt/format.h>

#include <utility>

namespace velmaron {

AvahiServiceArgs avahi_service_args(const std::string& name) {
    AvahiServiceArgs args;
    args.interface = kAvahiIfUnspec;
    args.protocol = kAvahiProtoInet;
    args.flags = 0;
    args.name = name;
    args.type = kServiceType;
    args.domain = "";  // the daemon's own domain
    args.host = "";    // the daemon's own host name
    args.port = kAudioPort;
    args.txt = {};     // no properties: an empty array, not one empty string
    return args;
}

std::string wrap_add_service_error(const Error& error) { return fmt::format("AddService: {}", error.text); }
std::string wrap_commit_error(const Error& error) { return fmt::format("Commit: {}", error.text); }

Status advertise_with_avahi(AvahiState& state) {
    AvahiConnection& connection = *state.connection;

    // Withdraw the previous group first. It may already be gone (the daemon restarted):
    // that is no reason not to publish.
    if (std::optional<std::string> old = std::exchange(state.group, std::nullopt)) {
        if (auto old_group = make_entry_group_proxy(connection, *old)) {
            (void)old_group.value()->free();
        }
    }

    auto server = make_avahi_server_proxy(connection);
    if (!server) return Error{fmt::format("avahi server proxy: {}", server.error_text())};

    auto host = server.value()->host_name_fqdn();
    if (!host) return Error{fmt::format("GetHostNameFqdn: {}", host.error_text())};

    auto path = server.value()->entry_group_new();
    if (!path) return Error{fmt::format("EntryGroupNew: {}", path.error_text())};

    auto group = make_entry_group_proxy(connection, path.value());
    if (!group) return group.error();

    // A group that got this far but cannot be committed would stay registered with the
    // daemon for as long as our connection lives, and the watchdog retries on that same
    // connection every few seconds: free it before giving up, whatever Free answers.
    if (Status added = group.value()->add_service(avahi_service_args(state.name)); !added) {
        (void)group.value()->free();
        return Error{wrap_add_service_error(added.error())};
    }
    if (Status committed = group.value()->commit(); !committed) {
        (void)group.value()->free();
        return Error{wrap_commit_error(committed.error())};
    }

    state.group = std::move(path).value();
    state.host = std::move(host).value();
    return {};
}

void destroy_avahi_state(AvahiState state) { (void)state; }

}  // namespace velmaron
