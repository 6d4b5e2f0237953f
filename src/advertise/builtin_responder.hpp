#pragma once
// The built-in mDNS responder: used where no Avahi daemon answers. It runs inside the
// process on a thread of its own and serves the one service registered with it, with the
// host name's address records set to exactly the LAN address list (the responder publishes
// no addresses of its own accord).

#include "advertise/lan_addresses.hpp"
#include "common/result.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmaron {

inline constexpr std::chrono::seconds kResponderWatchPeriod{5};

// One DNS-SD service as the responder registers it.
struct ServiceInfo {
    std::string service_type;             // "_velmaron._udp.local."
    std::string instance_name;            // the host label
    std::string host_name;                // "{label}.local."
    std::vector<Ipv4Address> addresses;   // A records of host_name, in this order
    uint16_t port = 0;
    std::vector<std::string> txt;         // none

    // "{instance}._velmaron._udp.local.": the key for unregistering.
    std::string fullname() const { return instance_name + "." + service_type; }
};

// The responder as its users see it. Both calls hand the work to the responder's own
// thread and return without waiting for the network; both may be called from any thread.
class MdnsResponder {
public:
    virtual ~MdnsResponder() = default;
    // Announces the service and answers for its PTR, SRV and TXT records and for the host
    // name's A records. Error: the library's text.
    virtual Status register_service(ServiceInfo info) = 0;
    // Withdraws the service registered under this full name.
    virtual Status unregister_service(const std::string& fullname) = 0;
};

// A shared handle: releasing one unregisters nothing. The responder stops with its last
// handle.
using ResponderHandle = std::shared_ptr<MdnsResponder>;

// Starts a responder with its own thread. Error: the library's text.
Result<ResponderHandle> create_builtin_responder();

// Error: "service info: {}" with the library's reason for refusing the description.
Result<ServiceInfo> build_service_info(const std::string& instance_name, const std::string& host_name,
                                       std::vector<Ipv4Address> addresses);

// Same addresses, in any order.
bool same_address_set(std::vector<Ipv4Address> a, std::vector<Ipv4Address> b);

// The address-watch thread's state; the thread owns it alone.
struct ResponderWatch {
    std::vector<Ipv4Address> addresses;  // as last registered, in enumeration order
    std::string instance_name;
    std::string host_name;
    std::string service_fullname;
    ResponderHandle daemon;
};

// One look at the LAN addresses (already enumerated and filtered), without the sleep:
// re-registers when the set differs from the one registered. Silent in every case.
void responder_watch_pass(ResponderWatch& watch, std::vector<Ipv4Address> current);

// The watch thread's body: a pass every kResponderWatchPeriod, for ever.
[[noreturn]] void responder_watch_thread(ResponderWatch watch);

// The built-in responder's variant of the advertiser.
struct BuiltinAdvertisement {
    std::string service_fullname;
    std::string instance_name;
    ResponderHandle daemon;
};

// Asks the responder to withdraw the service and lets go of this handle; returns at once.
// The watch thread keeps its own handle and goes on.
void stop_builtin_responder(BuiltinAdvertisement advertisement);

}  // namespace velmaron
