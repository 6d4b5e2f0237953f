#pragma once
// Running the real receiver on a test host, and what its advertisement lines look like.

#include "support/avahi_net.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace velmaron::testing {

// The line after the advertisement step: once it is out, every advertisement line is too.
inline const std::string kNoAudioLine = "→ --no-audio: not publishing a source\n";

inline std::string builtin_line(const std::string& label) {
    return "→ advertised _velmaron._udp as \"" + label + "\" (built-in responder)\n";
}

inline std::string avahi_line(const std::string& label, const std::string& version) {
    return "→ advertised _velmaron._udp as \"" + label + "\" via avahi-daemon " + version + "\n";
}

inline std::string builtin_failed_line(const std::string& failure) {
    return "mDNS advertise failed (" + failure +
           "); discovery off — the phone can still reach this box if it already knows the IP\n";
}

// A label of this test process, so that runs side by side never meet.
inline std::string test_label(const std::string& base) { return base + "-" + std::to_string(::getpid()); }

// The receiver with --no-audio (no PipeWire needed), the given --mdns mode and the label
// given through COMPUTERNAME; further variables as given.
inline std::unique_ptr<Child> start_receiver(const LanHost& host, const std::string& mode, const std::string& label,
                                             std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("COMPUTERNAME", label);
    env.emplace("HOSTNAME", std::nullopt);
    return host.spawn({VELMARON_RECEIVER, "--no-audio", "--mdns", mode}, std::move(env));
}

inline std::vector<BrowsedService> matching(const std::vector<BrowsedService>& services, const std::string& name) {
    std::vector<BrowsedService> out;
    std::copy_if(services.begin(), services.end(), std::back_inserter(out),
                 [&](const BrowsedService& s) { return s.name == name && s.protocol == "IPv4"; });
    return out;
}

// Waits until the host's avahi-browse resolves the service under that name and the
// predicate holds for one of its answers.
inline std::optional<BrowsedService> resolve_on(const LanHost& host, const std::string& name,
                                                const std::function<bool(const BrowsedService&)>& predicate,
                                                std::chrono::milliseconds timeout = 60s) {
    std::optional<BrowsedService> found;
    const bool resolved = eventually(
        [&] {
            for (const auto& s : matching(host.browse("_velmaron._udp"), name)) {
                if (predicate(s)) {
                    found = s;
                    return true;
                }
            }
            return false;
        },
        timeout, 500ms);
    return resolved ? found : std::nullopt;
}

inline std::string describe(const std::vector<BrowsedService>& services) {
    std::string out;
    for (const auto& s : services) {
        out += s.interface + ";" + s.protocol + ";" + s.name + ";" + s.host + ";" + s.address + ";" + s.port + ";" +
               s.txt + "\n";
    }
    return out.empty() ? "(nothing resolved)" : out;
}

}  // namespace velmaron::testing
