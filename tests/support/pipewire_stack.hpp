#pragma once
// A private PipeWire stack for one test: a session D-Bus daemon, `pipewire`, `wireplumber`
// and, on request, `pipewire-pulse`, all in a fresh runtime directory with their own HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_STATE_HOME, so that nothing a user or an earlier
// run configured or remembered (volumes, default devices, targets) leaks into the test, and
// several stacks can run side by side.
//
// Use:
//     PipeWireStack stack;                        // or PipeWireStack stack({.pulse = true});
//     Child receiver({VELMARON_RECEIVER, "--mdns", "off"}, stack.child_options());
//     Child recorder({"pw-record", "--target", "velmaron", ...}, stack.child_options());
//
// The constructor returns once every daemon is ready: the D-Bus socket accepts connections,
// PipeWire answers a client, WirePlumber has made both its connections (so new streams get
// linked), and with pulse the PulseAudio socket accepts connections. If one of
// them does not come up within the deadline it stops what it started and throws
// std::runtime_error carrying the daemons' logs.
//
// The destructor stops every daemon it started, newest first, by PID (SIGTERM, then SIGKILL
// after a grace period), reaps them and removes the directory: nothing is left running.
// Should the test process die without running it, each daemon gets SIGTERM from the kernel
// (parent-death signal), so create the stack on a thread that outlives it (the test's own).
//
// The session bus has no service directories, so it never starts (activates) a service of
// its own; everything on it is what the test started.

#include "support/child.hpp"
#include "support/daemon_group.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace velmaron::testing {

class PipeWireStack {
public:
    struct Options {
        bool pulse = false;  // also start pipewire-pulse (pactl, parec, module-pipe-source)
        std::chrono::milliseconds ready_timeout = std::chrono::seconds(30);
    };

    explicit PipeWireStack(Options options);
    PipeWireStack() : PipeWireStack(Options{}) {}
    ~PipeWireStack();
    PipeWireStack(const PipeWireStack&) = delete;
    PipeWireStack& operator=(const PipeWireStack&) = delete;

    // Variables for ChildOptions::env, so that a child talks to this stack only:
    // XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and
    // DBUS_SESSION_BUS_ADDRESS set; PULSE_SERVER set with pulse; PIPEWIRE_REMOTE,
    // PIPEWIRE_RUNTIME_DIR, PULSE_RUNTIME_PATH (and PULSE_SERVER without pulse) removed.
    const std::map<std::string, std::optional<std::string>>& env() const { return env_; }

    // ChildOptions with env() and everything else at its default.
    ChildOptions child_options() const {
        ChildOptions options;
        options.env = env_;
        return options;
    }

    // The private runtime directory (holds pipewire-0, pulse/native, bus and the logs).
    const std::string& runtime_dir() const { return dir_; }

    // Everything the daemons printed so far, each under a heading; for failure messages.
    std::string logs() const;

    // Stops the pipewire daemon alone (wireplumber and pipewire-pulse lose their
    // connection and may end by themselves), for tests of a server that goes away.
    void stop_pipewire();

    // Stops pipewire, wireplumber and (with pulse) pipewire-pulse, whichever still run, and
    // starts them again in the same directory; returns once they are ready, as the
    // constructor does. For tests of a server that comes back.
    void restart_pipewire();

private:
    void start_all();
    void start_sound_daemons();
    void wait_ready(const std::string& name, const std::string& what, const std::function<bool()>& ready);
    void stop_all();

    Options options_;
    std::string dir_;
    std::map<std::string, std::optional<std::string>> env_;
    std::unique_ptr<DaemonGroup> daemons_;
};

}  // namespace velmaron::testing
