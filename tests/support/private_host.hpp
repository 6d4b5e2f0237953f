#pragma once
// A host of the test's own: what another run of the suite beside this one (or any other
// program on the machine) could otherwise take from a test, or hold while the test wants it.
// - The network: a namespace with loopback only, so the fixed UDP ports, the abstract
//   sockets (X's among them) and the addresses are this process's alone.
// - The X sockets: a folder of its own mounted at /tmp/.X11-unix, so that a display number
//   this process's X server had stays free for it while that server is down and restarted.
//   Its X servers run without the lock files in /tmp (-nolock), which every process on the
//   machine shares.
// Every test process enters both before its first test (see host/private_host_environment.cpp).
// Children started afterwards inherit them; threads started before keep the host's.

#include <string>
#include <vector>

namespace velmaron::testing {

// A fresh network namespace for this process with loopback up and the given addresses (CIDR)
// on it; whatever bound ports in the namespace before stays behind. Throws on failure.
void enter_new_network(const std::vector<std::string>& addresses = {});

// A fresh network namespace as above and a mount namespace whose /tmp/.X11-unix is empty and
// this process's own. Throws on failure.
void enter_private_host();

}  // namespace velmaron::testing
