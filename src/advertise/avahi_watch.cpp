/*
 * Repairs a publication made through the Avahi daemon. A pass first looks for a reason to publish
 * again, in the server's state, the host name and the entry group, then picks a new name if there
 * was a collision, and finally calls advertise_with_avahi. If the server queries fail, the pass
 * ends silently and the next one starts over. The thread owns the AvahiState, so name, group and
 * host carry over from pass to pass.
 */
#include "advertise/avahi_watch.hpp"

#include "common/console.hpp"

#include <fmt/format.h>

#include <thread>

namespace velmaron {
std::optional<ConsoleLine> avahi_watch_pass(AvahiState& state, std::string& last_failure) {
    AvahiConnection& connection = *state.connection;
    std::string reason;
    bool collision = false;
    {
        auto server = make_avahi_server_proxy(connection);
        if (!server) return std::nullopt;
        // While the daemon registers or settles a collision of its own, leave it be.
        auto server_state = server.value()->state();
        if (!server_state || server_state.value() != kAvahiServerRunning) return std::nullopt;
        auto host = server.value()->host_name_fqdn();
        if (!host) return std::nullopt;

        if (host.value() != state.host) {
            reason = fmt::format("host name is now {}", host.value());
        } else if (!state.group) {
            // A failed publish leaves state.group empty, so this branch is what brings about the
            // retry.
            reason = "not registered";
        } else {
            auto group = make_entry_group_proxy(connection, *state.group);
            // A proxy that cannot be built counts as a failed query, so both cases end in the same
            // reason.
            auto group_state = group ? group.value()->state() : Result<int32_t>(Error{});
            if (!group_state) {
                reason = "entry group gone (avahi-daemon restarted?)";
            } else {
                switch (group_state.value()) {
                    case kAvahiGroupRegistering:
                    case kAvahiGroupEstablished:
                        return std::nullopt;
                    case kAvahiGroupCollision:
                        collision = true;
                        break;
                    // Takes in uncommitted, failure and unknown numbers: a failed group reads
                    // "entry group state 4".
                    default:
                        reason = fmt::format("entry group state {}", group_state.value());
                }
            }
        }
    }  // the proxies go before anything is published

    if (collision) {
        auto server = make_avahi_server_proxy(connection);
        if (!server) return std::nullopt;
        auto alternative = server.value()->alternative_service_name(state.name);
        if (!alternative) return std::nullopt;  // still in collision: asked again next pass
        reason = fmt::format("\"{}\" is taken on the LAN, now \"{}\"", state.name, alternative.value());
        // Changed only after reason has quoted the old name. If the publish below fails, the new
        // name stays and the next pass tries it.
        state.name = std::move(alternative).value();
    }

    if (Status published = advertise_with_avahi(state); !published) {
        // A daemon that keeps refusing would otherwise print the same line every 3 s.
        if (published.error_text() == last_failure) return std::nullopt;
        last_failure = published.error_text();
        return ConsoleLine{true, fmt::format("avahi re-advertise failed ({}): {}", reason, last_failure)};
    }
    // Forgotten after a success, so the same error is printed again if it returns later.
    last_failure.clear();
    return ConsoleLine{false, fmt::format("→ avahi: {}; re-advertised \"{}\" at {}", reason, state.name, state.host)};
}

void avahi_watch_thread(AvahiState state) {
    std::string last_failure;
    for (;;) {
        // Sleeps first, because the state arrives here freshly published.
        std::this_thread::sleep_for(kAvahiWatchPeriod);
        if (auto line = avahi_watch_pass(state, last_failure)) {
            if (line->to_stderr) err_line("{}", line->text);
            else out_line("{}", line->text);
        }
    }
}

}  // namespace velmaron
