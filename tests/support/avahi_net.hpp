#pragma once
// Test hosts on a private LAN: each LanHost is a network namespace of its own with a
// private D-Bus system bus and, when asked for, an avahi-daemon on that bus. Hosts are
// joined by veth pairs, so mDNS between them is real multicast on a real link, and nothing
// leaks to (or from) the machine's own network, bus or daemons.
//
// Needs root (network namespaces, mounts) and the Debian packages iproute2, dbus-daemon,
// dbus-bin, avahi-daemon and avahi-utils.
//
// Typical use:
//
//     LanHost rx("rx");                        // namespace + system bus, no daemon
//     LanHost peer("peer");
//     connect_hosts(rx, "10.77.0.1/24", peer, "10.77.0.2/24");
//     peer.start_avahi();                      // after the links: it is told its interfaces
//     auto receiver = rx.spawn({VELMARON_RECEIVER, "--no-audio"}, {{"COMPUTERNAME", "kitchen"}});
//     ASSERT_TRUE(eventually([&] { return !peer.browse("_velmaron._udp").empty(); }, 30s));
//
// Everything a host started (daemons, and any process still inside its namespace) is
// killed by PID when the LanHost goes, then the namespace and its directory are removed.
// Namespaces and directories are named "vrt-<pid>-<n>-<tag>"; the first LanHost of a test
// process also removes those left by earlier test processes that died without cleaning up.

#include "support/child.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace velmaron::testing {

// One line of `avahi-browse -rpt`, resolved ("=") lines only. The instance name is
// unescaped ("Box #2", where avahi-browse writes "Box\032\0352"); the rest as printed.
struct BrowsedService {
    std::string interface;
    std::string protocol;  // "IPv4" or "IPv6"
    std::string name;
    std::string type;
    std::string domain;
    std::string host;
    std::string address;
    std::string port;
    std::string txt;
};

struct LanHostOptions {
    // The avahi-daemon's host name (without ".local"); empty: "vrt<pid>x<n>".
    std::string avahi_host_name;
    // Extra "key=value" lines for the daemon's [server] section, e.g.
    // "objects-per-client-max=5".
    std::vector<std::string> avahi_server_settings;
};

class LanHost {
public:
    // Creates the namespace (loopback up), its directory and its system bus.
    explicit LanHost(const std::string& tag, LanHostOptions options = {});
    ~LanHost();
    LanHost(const LanHost&) = delete;
    LanHost& operator=(const LanHost&) = delete;

    const std::string& netns() const { return netns_; }
    // Scratch directory of this host, removed at the end.
    const std::string& dir() const { return dir_; }
    // "unix:path=…" of the host's system bus.
    const std::string& bus_address() const { return bus_address_; }

    // `ip -n <netns> args…`; throws std::runtime_error with ip's message on failure.
    void ip(const std::vector<std::string>& args) const;
    // {"ip", "netns", "exec", netns, argv…}
    std::vector<std::string> in_netns(std::vector<std::string> argv) const;
    // Options for a child on this host: DBUS_SYSTEM_BUS_ADDRESS set to the host's bus, plus
    // the given variables (std::nullopt removes one).
    ChildOptions child_options(std::map<std::string, std::optional<std::string>> env = {}) const;
    // Runs argv inside the namespace with the host's bus, to its end.
    RunResult run(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {},
                  std::chrono::milliseconds timeout = 60s) const;
    // Starts argv inside the namespace with the host's bus; the Child kills it when dropped.
    std::unique_ptr<Child> spawn(std::vector<std::string> argv,
                                 std::map<std::string, std::optional<std::string>> env = {}) const;

    // Starts avahi-daemon on the host's bus, serving loopback and every link made so far,
    // and waits until it runs (server state 2). Throws when it does not come up. The daemon
    // runs with a private /run (the host's <dir>/run, bind-mounted in a mount namespace of
    // its own), so its PID file and socket never meet another daemon's. It answers for IPv4
    // only, without AAAA records.
    void start_avahi();
    // Stops it (SIGTERM, then SIGKILL) and waits for its end.
    void stop_avahi();
    bool avahi_running() const { return avahi_pid_ > 0; }
    // The host name the daemon was configured with (without ".local").
    const std::string& avahi_host_name() const { return avahi_host_name_; }
    // What the daemon printed so far (all its runs), for failure messages.
    std::string avahi_log() const;

    // `avahi-browse -rpt <type>` on this host's daemon: the resolved services.
    std::vector<BrowsedService> browse(const std::string& type) const;
    // Calls a method of the Avahi server object with dbus-send, e.g. "GetHostNameFqdn";
    // the reply as dbus-send prints it, or none when the call fails.
    std::optional<std::string> avahi_server_call(const std::string& method) const;

    // Names of the interfaces that connect_hosts made on this host.
    const std::vector<std::string>& links() const { return links_; }

private:
    friend std::pair<std::string, std::string> connect_hosts(LanHost&, const std::string&, LanHost&,
                                                             const std::string&);
    void teardown();
    pid_t start_process(const std::vector<std::string>& argv, const std::string& log_path, bool private_run) const;

    std::string netns_;
    std::string dir_;
    std::string bus_address_;
    std::string avahi_host_name_;
    std::vector<std::string> avahi_settings_;
    std::vector<std::string> links_;
    pid_t bus_pid_ = -1;
    pid_t avahi_pid_ = -1;
};

// Joins two hosts with a veth pair: each end gets its address (CIDR form, e.g.
// "10.77.0.1/24"), is brought up and gets the multicast route. Returns the two interface
// names (a's, b's). Start the daemons afterwards so they serve the new links.
std::pair<std::string, std::string> connect_hosts(LanHost& a, const std::string& a_cidr, LanHost& b,
                                                  const std::string& b_cidr);

}  // namespace velmaron::testing
