#pragma once
// Daemons that one test starts and stops by PID: each with its own log file, ready when a
// probe says so, stopped newest first (SIGTERM, then SIGKILL after a grace period), and
// sent SIGTERM by the kernel should the test process die first.

#include "support/child.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace velmaron::testing {

class DaemonGroup {
public:
    // log_dir holds one "{name}.log" per daemon.
    explicit DaemonGroup(std::string log_dir) : log_dir_(std::move(log_dir)) {}
    ~DaemonGroup() { stop_all(); }
    DaemonGroup(const DaemonGroup&) = delete;
    DaemonGroup& operator=(const DaemonGroup&) = delete;

    // Starts argv with the overrides on top of this process's environment. keep_fd, when
    // not negative, stays open in the child as descriptor 3 (e.g. for Xvfb -displayfd 3).
    pid_t spawn(const std::string& name, const std::vector<std::string>& argv, const EnvOverrides& env,
                int keep_fd = -1);
    // Polls ready() until it holds; throws std::runtime_error with the logs when the daemon
    // ends first or the deadline passes.
    void wait_ready(const std::string& name, const std::string& what, const std::function<bool()>& ready,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Stops the newest daemon of that name, if it runs.
    void stop(const std::string& name);
    void stop_all();
    bool running(const std::string& name);
    std::string logs() const;

private:
    struct Daemon {
        std::string name;
        pid_t pid = -1;
        std::string log;
    };
    static void stop(Daemon& daemon);
    Daemon* newest(const std::string& name);

    std::string log_dir_;
    std::vector<Daemon> daemons_;  // in start order
};

// A fresh directory /tmp/{prefix}-XXXXXX (mode 0700) with home, config, data and state in it,
// and the variables that point a child at them: XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_STATE_HOME. Throws std::runtime_error when it cannot be made.
struct PrivateRuntime {
    std::string dir;
    EnvOverrides env;
};
PrivateRuntime make_private_runtime(const std::string& prefix);

// True when a stream socket at the path accepts a connection.
bool unix_socket_accepts(const std::string& path);

// dbus-daemon in the foreground as a session bus on the socket that only routes messages
// (tests/support/session-bus.conf): no service directories, so no activation; everything
// on the bus is what the test started.
std::vector<std::string> private_session_bus_argv(const std::string& socket_path);

}  // namespace velmaron::testing
