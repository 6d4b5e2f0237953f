#include "control/control_client.hpp"

#include "common/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace velmaron {

void send_control_command(bool quit) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    sockaddr_in peer = local;
    peer.sin_port = htons(kControlPort);
    const std::string_view payload = control_payload(quit ? UiCommand::Quit : UiCommand::Show);
    (void)::sendto(fd.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
}

}  // namespace velmaron
