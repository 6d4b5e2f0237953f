/*
 * Moves the calling thread, and children it starts later, into fresh network and mount namespaces.
 * Loopback comes up before addresses are added; then the mount tree turns private and an empty
 * tmpfs covers the X socket directory. A failed step throws std::runtime_error and leaves earlier
 * steps in force.
 */
#include "support/private_host.hpp"

#include "support/child.hpp"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaron::testing {
namespace {

constexpr const char* kXSocketDir = "/tmp/.X11-unix";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // SIOCSIFFLAGS replaces the whole flag set, so IFF_UP is added to the flags just read.
    const bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    // close may overwrite errno, from which fail builds its message.
    const int error = errno;
    ::close(fd);
    errno = error;
    if (!up) fail("loopback up");
}

}  // namespace

void enter_new_network(const std::vector<std::string>& addresses) {
    // Threads already running stay in the old network.
    if (::unshare(CLONE_NEWNET) != 0) fail("unshare(CLONE_NEWNET)");
    bring_loopback_up();
    for (const std::string& address : addresses) {
        const RunResult added = run({"ip", "addr", "add", address, "dev", "lo"});
        if (added.status != 0) throw std::runtime_error("ip addr add " + address + ": " + added.err);
    }
}

void enter_private_host() {
    enter_new_network();
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
    // Without this the mount below would reach the machine's own namespace through a shared /.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("making / private");
    // An existing directory will do, since the tmpfs hides its contents in this namespace only.
    if (::mkdir(kXSocketDir, 01777) != 0 && errno != EEXIST) fail(std::string("mkdir ") + kXSocketDir);
    if (::mount("velmaron-x11", kXSocketDir, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=1777,size=1m") != 0) {
        fail(std::string("mounting a tmpfs at ") + kXSocketDir);
    }
}

}  // namespace velmaron::testing
