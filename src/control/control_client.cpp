/*
 * Sends a command to the loopback control port and, when quitting, polls that port until it can be
 * bound. No reply comes back, so the freed port is the sign that the instance ended. The polling
 * loop reaches port, clock and pause through PortWatch.
 */
#include "control/control_client.hpp"

#include "common/udp.hpp"
#include "control/control_listener.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace velmaron {

void send_control_command(bool quit) {
    Result<UniqueFd> fd = bind_udp_ipv4(INADDR_LOOPBACK, 0);
    if (!fd) return;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(kControlPort);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string_view payload = control_payload(quit ? UiCommand::Quit : UiCommand::Show);
    (void)::sendto(fd.value().get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
}

bool wait_until_port_free(const PortWatch& watch, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
    const MonoInstant deadline = watch.now() + limit;
    for (;;) {
        if (watch.port_free()) return true;
        const MonoInstant now = watch.now();
        // The clock is checked after the port, so the port gets one look after the last pause: a
        // 50 ms limit with 20 ms steps looks at about 0, 20, 40 and 50 ms.
        if (now >= deadline) return false;
        // Rounded up, because 0.3 ms cut to zero would make the loop spin without pausing.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        watch.sleep(std::min(step, left));
    }
}

bool control_port_free() {
    // The same bind the instance makes; the socket closes as the result goes.
    return bind_control_socket().ok();
}

void quit_running_instance() {
    send_control_command(true);
    (void)wait_until_port_free(
        PortWatch{.port_free = control_port_free,
                  .now = [] { return MonoClock::now(); },
                  .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }},
        kQuitWaitLimit, kQuitPollStep);
}

}  // namespace velmaron
