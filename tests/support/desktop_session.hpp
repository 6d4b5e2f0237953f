#pragma once
// A private desktop session for one test: a fresh runtime directory with its own HOME and
// XDG directories, a session D-Bus daemon, and on request an Xvfb display, a window manager
// (openbox, or the tiling i3), a StatusNotifierWatcher (status-notifier-watcher) and a tray host that
// draws items (gtk-sni-tray-standalone). Nothing of the user's own desktop leaks in.
//
// Use:
//     DesktopSession session({.display = true, .window_manager = true});
//     Child app({VELMARON_RECEIVER, "--gui"}, session.child_options());
//     session.run({"xdotool", "search", "--class", "velmaron"});
//
// The constructor returns once everything asked for is ready (the bus answers, the display
// accepts clients, the window manager has claimed the screen, the watcher and host own their
// names) and throws std::runtime_error with the logs otherwise. The destructor stops each
// daemon by PID, newest first, and removes the directory.
//
// With base_env (e.g. a PipeWireStack's env()), the session uses that runtime directory,
// HOME, XDG directories and session bus instead of making its own, and starts only the
// display, window manager, watcher and host.

#include "support/child.hpp"
#include "support/daemon_group.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace velmaron::testing {

class DesktopSession {
public:
    struct Options {
        bool session_bus = true;
        bool display = false;
        std::string screen = "1280x1024";  // the display's size
        bool window_manager = false;  // needs display
        bool tiling = false;          // i3, which tiles every window over the screen, instead of openbox
        bool watcher = false;         // needs session_bus
        bool tray_host = false;       // needs display and session_bus
        std::optional<EnvOverrides> base_env;
    };

    explicit DesktopSession(Options options);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // For ChildOptions::env: XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
    // XDG_STATE_HOME, DBUS_SESSION_BUS_ADDRESS (removed without a bus), DISPLAY (removed
    // without a display); WAYLAND_DISPLAY removed.
    const EnvOverrides& env() const { return env_; }
    ChildOptions child_options() const {
        ChildOptions options;
        options.env = env_;
        return options;
    }

    const std::string& dir() const { return dir_; }
    const std::string& display() const { return display_; }  // ":N", empty without one
    std::string bus_address() const;                          // empty without a bus

    // Runs a command with env() to its end; its standard output, empty when it failed.
    std::string run(std::vector<std::string> argv) const;

    // The X server goes away as a crash would take it (the window manager and the tray
    // host with it), and comes back on the same display number, with the window manager
    // when the session has one.
    void stop_display();
    void restart_display();

    // The window manager stalls (SIGSTOP) and goes on (SIGCONT); it dies as in a crash
    // (SIGKILL, stalled or not), leaving its marks on the root window behind; or it is
    // replaced: killed so, and a new one started, which has claimed the screen on return.
    void pause_window_manager();
    void resume_window_manager();
    void kill_window_manager();
    void replace_window_manager();

    void start_watcher();
    void stop_watcher();
    void start_tray_host();
    void stop_tray_host();
    // True when some connection on the bus owns the name.
    bool name_has_owner(const std::string& name) const;

    std::string logs() const { return daemons_->logs(); }

private:
    void start_bus();
    void start_display();
    void start_window_manager();
    void signal_window_manager(int sig);
    const char* window_manager_name() const { return options_.tiling ? "i3" : "openbox"; }

    Options options_;
    std::string dir_;
    bool own_dir_ = false;
    std::string display_;
    pid_t window_manager_pid_ = -1;
    EnvOverrides env_;
    std::unique_ptr<DaemonGroup> daemons_;
};

// The settings file of a receiver started in the session, and a way to write it first.
std::string settings_file(const DesktopSession& session);
void write_settings(const DesktopSession& session, const std::string& text);

}  // namespace velmaron::testing
