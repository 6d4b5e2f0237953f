#pragma once
// The Avahi daemon as the publisher and its watchdog see it: a system-bus connection, the
// server object and entry-group objects, each call blocking until the daemon answers.
//
// avahi_client.cpp is the only code that knows Avahi's bus name, object paths, interface
// and method names and their signatures. Everything above it works on these small
// interfaces, so tests can put a scripted daemon in its place for states a real daemon
// cannot be made to show on demand.

#include "common/result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmaron {

// Avahi's numbering, as the daemon reports and accepts it.
inline constexpr int32_t kAvahiIfUnspec = -1;          // every network interface
inline constexpr int32_t kAvahiProtoInet = 0;          // IPv4
inline constexpr int32_t kAvahiServerRunning = 2;
inline constexpr int32_t kAvahiGroupUncommitted = 0;
inline constexpr int32_t kAvahiGroupRegistering = 1;
inline constexpr int32_t kAvahiGroupEstablished = 2;
inline constexpr int32_t kAvahiGroupCollision = 3;
inline constexpr int32_t kAvahiGroupFailure = 4;

// The arguments of one AddService call, in the daemon's order.
struct AvahiServiceArgs {
    int32_t interface = kAvahiIfUnspec;
    int32_t protocol = kAvahiProtoInet;
    uint32_t flags = 0;
    std::string name;
    std::string type;
    std::string domain;
    std::string host;
    uint16_t port = 0;
    std::vector<std::vector<uint8_t>> txt;
};

// The server object. Errors carry the D-Bus library's text, unprefixed.
class AvahiServerProxy {
public:
    virtual ~AvahiServerProxy() = default;
    virtual Result<std::string> version_string() = 0;
    virtual Result<std::string> host_name_fqdn() = 0;
    virtual Result<int32_t> state() = 0;
    // The object path of a new, empty entry group.
    virtual Result<std::string> entry_group_new() = 0;
    virtual Result<std::string> alternative_service_name(const std::string& name) = 0;
};

// One entry group. Errors carry the D-Bus library's text, unprefixed.
class AvahiEntryGroupProxy {
public:
    virtual ~AvahiEntryGroupProxy() = default;
    // The group's state, uninterpreted: judging it is the watchdog's business.
    virtual Result<int32_t> state() = 0;
    virtual Status add_service(const AvahiServiceArgs& service) = 0;
    virtual Status commit() = 0;
    virtual Status free() = 0;
};

// A system-bus connection. Each proxy holds a share of it, so the connection stays open
// while any proxy or any other holder still uses it.
class AvahiConnection {
public:
    virtual ~AvahiConnection() = default;
    // Error: the library's text.
    virtual Result<std::unique_ptr<AvahiServerProxy>> make_server_proxy() = 0;
    // Error: "entry group path: {}" for a text that is no D-Bus object path,
    // "entry group proxy: {}" when the proxy cannot be built.
    virtual Result<std::unique_ptr<AvahiEntryGroupProxy>> make_entry_group_proxy(
        const std::string& path) = 0;
};

using AvahiConnectionHandle = std::shared_ptr<AvahiConnection>;

// Opens a blocking connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set, the
// standard socket otherwise). Error: the library's text.
Result<AvahiConnectionHandle> open_system_bus();

inline Result<std::unique_ptr<AvahiServerProxy>> make_avahi_server_proxy(AvahiConnection& connection) {
    return connection.make_server_proxy();
}
inline Result<std::unique_ptr<AvahiEntryGroupProxy>> make_entry_group_proxy(
    AvahiConnection& connection, const std::string& path) {
    return connection.make_entry_group_proxy(path);
}

// Empty when the text is a valid D-Bus object path, otherwise why it is not.
std::string object_path_problem(const std::string& path);

// True when the system bus can be reached and the Avahi daemon answers its version query.
// Uses a connection of its own, closed before it returns. Blocks until it knows; prints
// nothing.
bool avahi_available();

}  // namespace velmaron
