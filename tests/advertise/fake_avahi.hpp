/*
 * Plays the daemon's side of the Avahi interfaces in memory. One shared object holds the script,
 * the entry groups and the call log; the server and group proxies it makes are thin handles that
 * co-own it and read the script at call time, so a test can change an answer between two calls.
 * Creating a group through the server proxy yields a path, and a group proxy made for that path
 * looks its group up in the shared map on each call. Proxy calls are logged before their outcome
 * is decided, so the log holds failed attempts too.
 */
#pragma once
// A scripted Avahi daemon behind the client interfaces: it keeps entry groups the way the
// daemon does, logs every call, and fails or answers oddly where a test tells it to.

#include "advertise/avahi_client.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmaron::testing {

// Must be owned by a std::shared_ptr before a proxy is made: shared_from_this() throws
// std::bad_weak_ptr on an object that has no such owner.
class FakeAvahi : public AvahiConnection, public std::enable_shared_from_this<FakeAvahi> {
public:
    // What the daemon does; a set error makes that call fail with it.
    int32_t server_state = kAvahiServerRunning;
    std::optional<std::string> server_state_error;
    std::string host = "box.local";
    std::optional<std::string> host_error;
    std::optional<std::string> server_proxy_error;
    std::optional<std::string> entry_group_new_error;
    std::optional<std::string> add_service_error;
    std::optional<std::string> commit_error;
    std::optional<std::string> alternative_error;
    // Written into the group by a successful commit. Changing it later leaves groups that are
    // already committed as they are.
    int32_t state_after_commit = kAvahiGroupEstablished;

    // The daemon's entry groups: path → state.
    std::map<std::string, int32_t> groups;
    // Every call, e.g. "GetHostNameFqdn", "AddService /Client0/EntryGroup1 kitchen".
    std::vector<std::string> calls;
    // Holds refused services too, since the arguments are stored before the checks run.
    std::vector<AvahiServiceArgs> added;

    // Forgets every group, as a restarted daemon does.
    void restart() { groups.clear(); }

    Result<std::unique_ptr<AvahiServerProxy>> make_server_proxy() override;
    Result<std::unique_ptr<AvahiEntryGroupProxy>> make_entry_group_proxy(const std::string& path) override;

private:
    // Survives restart(), so a path is not handed out twice: after /Client0/EntryGroup1 and a
    // restart the next group is /Client0/EntryGroup2, and a proxy for the first one keeps failing.
    int next_group_ = 1;
    friend class FakeServer;
    friend class FakeGroup;
};

class FakeServer : public AvahiServerProxy {
public:
    explicit FakeServer(std::shared_ptr<FakeAvahi> d) : d_(std::move(d)) {}
    Result<std::string> version_string() override {
        d_->calls.push_back("GetVersionString");
        return std::string("avahi 0.8");
    }
    Result<std::string> host_name_fqdn() override {
        d_->calls.push_back("GetHostNameFqdn");
        if (d_->host_error) return Error{*d_->host_error};
        return d_->host;
    }
    Result<int32_t> state() override {
        d_->calls.push_back("GetState /");
        if (d_->server_state_error) return Error{*d_->server_state_error};
        return d_->server_state;
    }
    Result<std::string> entry_group_new() override {
        d_->calls.push_back("EntryGroupNew");
        // Returning here leaves the counter alone, so a failed call uses up no group number.
        if (d_->entry_group_new_error) return Error{*d_->entry_group_new_error};
        std::string path = fmt::format("/Client0/EntryGroup{}", d_->next_group_++);
        d_->groups[path] = kAvahiGroupUncommitted;
        return path;
    }
    Result<std::string> alternative_service_name(const std::string& name) override {
        d_->calls.push_back("GetAlternativeServiceName " + name);
        if (d_->alternative_error) return Error{*d_->alternative_error};
        // Appends without counting: "kitchen" gives "kitchen #2".
        return name + " #2";
    }

private:
    std::shared_ptr<FakeAvahi> d_;
};

class FakeGroup : public AvahiEntryGroupProxy {
public:
    FakeGroup(std::shared_ptr<FakeAvahi> d, std::string path) : d_(std::move(d)), path_(std::move(path)) {}
    Result<int32_t> state() override {
        d_->calls.push_back("GetState " + path_);
        auto it = d_->groups.find(path_);
        // A group that was freed or lost in a restart is missing from the map, which is how a
        // caller learns that its advertisement is gone.
        if (it == d_->groups.end()) return unknown();
        return it->second;
    }
    Status add_service(const AvahiServiceArgs& s) override {
        d_->calls.push_back("AddService " + path_ + " " + s.name);
        d_->added.push_back(s);
        // The lookup comes before the scripted error, so after a restart the unknown-object error
        // wins over add_service_error. commit() keeps the same order.
        if (!d_->groups.count(path_)) return unknown();
        if (d_->add_service_error) return Error{*d_->add_service_error};
        return {};
    }
    Status commit() override {
        d_->calls.push_back("Commit " + path_);
        if (!d_->groups.count(path_)) return unknown();
        if (d_->commit_error) return Error{*d_->commit_error};
        d_->groups[path_] = d_->state_after_commit;
        return {};
    }
    Status free() override {
        d_->calls.push_back("Free " + path_);
        // erase() returns the number of entries removed, so freeing the same group twice fails the
        // second time.
        if (!d_->groups.erase(path_)) return unknown();
        return {};
    }

private:
    Error unknown() const { return Error{"[org.freedesktop.DBus.Error.UnknownObject] no such group " + path_}; }
    std::shared_ptr<FakeAvahi> d_;
    std::string path_;
};

inline Result<std::unique_ptr<AvahiServerProxy>> FakeAvahi::make_server_proxy() {
    if (server_proxy_error) return Error{*server_proxy_error};
    return std::unique_ptr<AvahiServerProxy>(new FakeServer(shared_from_this()));
}

inline Result<std::unique_ptr<AvahiEntryGroupProxy>> FakeAvahi::make_entry_group_proxy(const std::string& path) {
    // Checks only the form of the path. A well-formed path without a group still gets a proxy,
    // whose calls then fail as unknown.
    if (std::string problem = object_path_problem(path); !problem.empty()) {
        return Error{"entry group path: " + problem};
    }
    return std::unique_ptr<AvahiEntryGroupProxy>(new FakeGroup(shared_from_this(), path));
}

}  // namespace velmaron::testing
