#include "control/control_listener.hpp"

#include "common/thread.hpp"
#include "common/udp.hpp"
#include "control/control_protocol.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <utility>

namespace velmaron {

std::optional<UiCommand> decode_control_payload(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text == kShowPayload) return UiCommand::Show;
    if (text == kQuitPayload) return UiCommand::Quit;
    return std::nullopt;
}

Result<UniqueFd> bind_control_socket() {
    return bind_udp_ipv4(INADDR_LOOPBACK, kControlPort);
}

bool is_loopback_sender(const sockaddr_storage& from) {
    if (from.ss_family != AF_INET) return false;
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
}

void control_listener_thread(UniqueFd socket, CommandSender commands) {
    // A longer datagram is cut to this size, so it can never pass for a 9-byte command.
    uint8_t buffer[64];
    for (;;) {
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = ::recvfrom(socket.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                     &from_length);
        if (n < 0) {
            // An interrupted call is harmless: a signal with a handler must not end the
            // listener, whose socket keeps this instance the only one.
            if (errno == EINTR) continue;
            return;
        }
        if (from.ss_family != AF_INET) return;
        if (!is_loopback_sender(from)) continue;
        const auto command = decode_control_payload(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        if (!command) continue;
        if (!commands.send(*command)) return;
    }
}

void spawn_control_listener(UniqueFd socket, CommandSender commands) {
    // std::function needs a copyable body: the socket travels in a shared holder.
    auto fd = std::make_shared<UniqueFd>(std::move(socket));
    spawn_detached([fd, commands = std::move(commands)]() mutable {
        control_listener_thread(std::move(*fd), std::move(commands));
    });
}

}  // namespace velmaron
