#include "control/control_client.hpp"

#include "common/udp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

}  // namespace velmaron
