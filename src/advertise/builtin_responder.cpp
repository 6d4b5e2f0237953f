/*
 * Answers mDNS queries from inside this process with avahi-core. The library runs on an event-loop
 * thread of its own; other threads register and withdraw services under that loop's lock, and a
 * map from full service name to entry group finds the group to replace or free. build_service_info
 * checks the names before a registration is attempted. The watch thread compares the LAN addresses
 * with the registered list and registers the service again when they differ.
 */
#include "advertise/builtin_responder.hpp"

#include "common/product.hpp"

#include <avahi-common/address.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/publish.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <utility>

namespace velmaron {
namespace {

Error avahi_error(int code) { return Error{avahi_strerror(code)}; }

std::string without_trailing_dot(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// "_velmaron._udp.local." → type "_velmaron._udp", domain "local".
std::pair<std::string, std::string> split_service_type(const std::string& service_type) {
    // The dot has to go first, or the domain would come out as "local.". A name with fewer than
    // two dots is returned whole as the type, with an empty domain.
    const std::string name = without_trailing_dot(service_type);
    const size_t first = name.find('.');
    const size_t second = first == std::string::npos ? std::string::npos : name.find('.', first + 1);
    if (second == std::string::npos) return {name, ""};
    return {name.substr(0, second), name.substr(second + 1)};
}

// The responder library's state lives on its event-loop thread; every call from another
// thread holds the loop's lock.
class PollLock {
public:
    // Not for use in the library's callbacks: they run on the loop's thread with the lock already
    // held.
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }
    // A copy would release the same lock a second time.
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

void on_server_state(AvahiServer*, AvahiServerState, void*) {}
// The library narrates every interface and record it handles; the console is the user's.
void discard_log(AvahiLogLevel, const char*) {}
void on_group_state(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState, void*) {}

class AvahiCoreResponder final : public MdnsResponder {
public:
    static Result<ResponderHandle> create() {
        // Set before the server exists, since creating it already produces log messages. The
        // setting holds for the whole process.
        avahi_set_log_function(discard_log);
        // Plain new, because std::make_shared cannot reach the private constructor. The object
        // comes before its parts so that each early return below leaves the clean-up to the
        // destructor.
        std::shared_ptr<AvahiCoreResponder> responder(new AvahiCoreResponder);
        responder->poll_ = avahi_threaded_poll_new();
        if (!responder->poll_) return avahi_error(AVAHI_ERR_NO_MEMORY);

        AvahiServerConfig config;
        avahi_server_config_init(&config);
        // IPv4 only, in line with the address and service records registered further down.
        config.use_ipv4 = 1;
        config.use_ipv6 = 0;
        // The host name's address records are ours to publish (the LAN list only, no
        // loopback or link-local); the responder adds nothing of its own.
        config.publish_addresses = 0;
        config.publish_hinfo = 0;
        config.publish_workstation = 0;
        config.publish_domain = 0;
        config.enable_wide_area = 0;
        config.enable_reflector = 0;
        int error = 0;
        responder->server_ = avahi_server_new(avahi_threaded_poll_get(responder->poll_), &config,
                                              on_server_state, nullptr, &error);
        // The server has made its own copy of the configuration, so this one is freed whether or
        // not the creation succeeded.
        avahi_server_config_free(&config);
        if (!responder->server_) return avahi_error(error);

        // Started last: until the loop's thread runs, nothing else touches the server, so the
        // steps above need no lock.
        if (avahi_threaded_poll_start(responder->poll_) < 0) {
            return Error{fmt::format("cannot start its thread: {}", std::strerror(errno))};
        }
        responder->started_ = true;
        return ResponderHandle(std::move(responder));
    }

    // Also runs for an object that create() gave up on halfway, hence the checks. The order
    // matters: the loop stops first so that no callback runs during the freeing, and the server
    // goes before the poll object it has its watches on.
    ~AvahiCoreResponder() override {
        if (started_) avahi_threaded_poll_stop(poll_);
        if (server_) avahi_server_free(server_);  // frees the entry groups with it
        if (poll_) avahi_threaded_poll_free(poll_);
    }

    // Puts the address records and the service into one new group and commits them together. An
    // earlier group of the same full name is dropped first, so after a failure neither the old
    // registration nor the new one remains. The map learns of the group only once the commit has
    // succeeded; until then each failure frees it.
    Status register_service(ServiceInfo info) override {
        const std::string fullname = info.fullname();
        const std::string host = without_trailing_dot(info.host_name);
        const auto [type, domain] = split_service_type(info.service_type);

        PollLock lock(poll_);
        drop_group(fullname);
        AvahiSEntryGroup* group = avahi_s_entry_group_new(server_, on_group_state, nullptr);
        if (!group) return avahi_error(avahi_server_errno(server_));

        const auto fail = [&](int code) {
            avahi_s_entry_group_free(group);
            return avahi_error(code);
        };
        // An address that two interfaces carry is one record.
        std::set<Ipv4Address> published;
        for (const Ipv4Address& address : info.addresses) {
            if (!published.insert(address).second) continue;
            AvahiAddress a{};
            a.proto = AVAHI_PROTO_INET;
            // The library keeps addresses in network byte order, so the four bytes are copied as
            // they stand, without a swap on little-endian machines.
            std::memcpy(&a.data.ipv4.address, address.data(), 4);
            if (int r = avahi_server_add_address(server_, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                 static_cast<AvahiPublishFlags>(0), host.c_str(), &a);
                r < 0) {
                return fail(r);
            }
        }
        AvahiStringList* txt = nullptr;
        // avahi_string_list_add puts the new entry in front, so walking backwards keeps the order:
        // for "a", "b" the list is first "b", then "a", "b". With no entries txt stays null.
        for (auto it = info.txt.rbegin(); it != info.txt.rend(); ++it) txt = avahi_string_list_add(txt, it->c_str());
        const int added = avahi_server_add_service_strlst(
            server_, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
            info.instance_name.c_str(), type.c_str(), domain.empty() ? nullptr : domain.c_str(), host.c_str(),
            info.port, txt);
        // Freed before the result is looked at, so success and failure both release it; the
        // service record holds its own copy.
        avahi_string_list_free(txt);
        if (added < 0) return fail(added);
        if (int r = avahi_s_entry_group_commit(group); r < 0) return fail(r);
        groups_[fullname] = group;
        return {};
    }

    // An unknown name gives an error and sends nothing. The watch pass meets this case when its
    // previous registration failed, and goes on regardless.
    Status unregister_service(const std::string& fullname) override {
        PollLock lock(poll_);
        if (!drop_group(fullname)) return Error{fmt::format("no service registered as {}", fullname)};
        return {};
    }

private:
    AvahiCoreResponder() = default;

    // Caller holds the loop's lock. Freeing a group sends the goodbyes for its records.
    bool drop_group(const std::string& fullname) {
        auto it = groups_.find(fullname);
        if (it == groups_.end()) return false;
        avahi_s_entry_group_free(it->second);
        groups_.erase(it);
        return true;
    }

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiServer* server_ = nullptr;
    bool started_ = false;
    std::map<std::string, AvahiSEntryGroup*> groups_;  // under the loop's lock
};

}  // namespace

Result<ResponderHandle> create_builtin_responder() { return AvahiCoreResponder::create(); }

// Applies the library's own validity rules, so a bad name is refused before a running registration
// is touched. The address list is not checked: start_builtin and responder_watch_pass both turn
// away an empty one before calling.
Result<ServiceInfo> build_service_info(const std::string& instance_name, const std::string& host_name,
                                       std::vector<Ipv4Address> addresses) {
    ServiceInfo info;
    info.service_type = fmt::format("{}.local.", kServiceType);
    info.instance_name = instance_name;
    info.host_name = host_name;
    info.addresses = std::move(addresses);
    info.port = kAudioPort;
    const auto refuse = [](int code) { return Error{fmt::format("service info: {}", avahi_strerror(code))}; };
    // A DNS label holds at most 63 bytes, so an instance name of 64 is refused here.
    if (!avahi_is_valid_service_name(info.instance_name.c_str())) return refuse(AVAHI_ERR_INVALID_SERVICE_NAME);
    if (!avahi_is_valid_fqdn(info.host_name.c_str())) return refuse(AVAHI_ERR_INVALID_HOST_NAME);
    const auto [type, domain] = split_service_type(info.service_type);
    if (!avahi_is_valid_service_type_strict(type.c_str())) return refuse(AVAHI_ERR_INVALID_SERVICE_TYPE);
    if (!avahi_is_valid_domain_name(domain.c_str())) return refuse(AVAHI_ERR_INVALID_DOMAIN_NAME);
    if (info.port == 0) return refuse(AVAHI_ERR_INVALID_PORT);
    return info;
}

// Takes copies, so sorting leaves the callers' order alone. Duplicates count: A, A, B and A, B
// differ in size and are not the same, which at worst causes one extra registration.
bool same_address_set(std::vector<Ipv4Address> a, std::vector<Ipv4Address> b) {
    if (a.size() != b.size()) return false;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

void responder_watch_pass(ResponderWatch& watch, std::vector<Ipv4Address> current) {
    // A network that is down keeps the last registration: the phone may still have the
    // address cached, and nothing better can be said.
    if (current.empty()) return;
    if (same_address_set(current, watch.addresses)) return;
    // Given a copy, since current is still needed as the new list to compare with.
    auto info = build_service_info(watch.instance_name, watch.host_name, current);
    // Tested before the withdrawal, so a description that cannot be built leaves the present
    // registration standing.
    if (!info) return;
    (void)watch.daemon->unregister_service(watch.service_fullname);
    // On failure the old list stays, so the next pass tries again.
    if (watch.daemon->register_service(std::move(info).value())) watch.addresses = std::move(current);
}

void responder_watch_thread(ResponderWatch watch) {
    for (;;) {
        // Sleeps first, because start_builtin has just registered the list the watch starts with.
        // Each round then collects addresses with the same calls, so like is compared with like.
        std::this_thread::sleep_for(kResponderWatchPeriod);
        responder_watch_pass(watch, collect_lan_ipv4_addrs(enumerate_interface_addresses()));
    }
}

// The argument is taken by value, so this share of the responder is released on return; the
// responder itself ends only with its last share.
void stop_builtin_responder(BuiltinAdvertisement advertisement) {
    (void)advertisement.daemon->unregister_service(advertisement.service_fullname);
}

}  // namespace velmaron
