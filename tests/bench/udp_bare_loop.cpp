// velmaron-bench-bare-loop: the least a receiver of the phone's datagrams must do, as a
// baseline for the PipeWire benchmark: bind a dual-stack UDP socket, recv() each datagram
// and copy its payload into a one-second ring. No decoding, no statistics, no audio output.
//
// Usage: velmaron-bench-bare-loop <port>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <port>\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("bind");
        return 1;
    }
    std::vector<uint8_t> ring(48000 * 2);  // one second of 16-bit samples
    size_t write_pos = 0;
    uint8_t datagram[2048];
    for (;;) {
        const ssize_t n = ::recv(fd, datagram, sizeof datagram, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("recv");
            return 1;
        }
        if (n <= 12) continue;
        // The payload behind the 12-byte header, wrapped around the ring.
        size_t left = static_cast<size_t>(n) - 12;
        const uint8_t* p = datagram + 12;
        while (left > 0) {
            const size_t chunk = std::min(left, ring.size() - write_pos);
            std::memcpy(ring.data() + write_pos, p, chunk);
            write_pos = (write_pos + chunk) % ring.size();
            p += chunk;
            left -= chunk;
        }
    }
}
