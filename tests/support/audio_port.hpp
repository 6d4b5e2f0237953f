#pragma once
// The audio port held by another program, as the background service holds it.

#include "common/unique_fd.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace velmaron::testing {

// A dual-stack socket on UDP port 45333, as a receiver binds it; the port is free again
// once the descriptor closes.
inline UniqueFd hold_audio_port() {
    UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int off = 0;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(45333);
    addr.sin6_addr = in6addr_any;
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    return fd;
}

}  // namespace velmaron::testing
