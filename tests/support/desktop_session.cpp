#include "support/desktop_session.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaron::testing {
namespace {

// The lock files in /tmp are the whole machine's, not this process's: without -nolock, a
// number free among this process's sockets can still be refused as "already active" because
// some other X server on the machine runs on it.
std::vector<std::string> xvfb_argv(std::vector<std::string> display, const std::string& screen) {
    std::vector<std::string> argv{"Xvfb"};
    argv.insert(argv.end(), display.begin(), display.end());
    argv.insert(argv.end(), {"-screen", "0", screen + "x24", "-nolisten", "tcp", "-noreset", "-nolock"});
    return argv;
}

// i3 without a configuration file starts its first-run wizard; this one is its plain layout
// (every window tiled, with its border) and no bar, which would need i3status.
constexpr const char* kI3Config = "font pango:DejaVu Sans 8\n";

}  // namespace

DesktopSession::DesktopSession(Options options) : options_(std::move(options)) {
    if (options_.base_env) {
        env_ = *options_.base_env;
        auto runtime = env_.find("XDG_RUNTIME_DIR");
        if (runtime == env_.end() || !runtime->second) {
            throw std::runtime_error("base_env without XDG_RUNTIME_DIR");
        }
        dir_ = *runtime->second;
    } else {
        PrivateRuntime runtime = make_private_runtime("velmaron-desk");
        dir_ = runtime.dir;
        own_dir_ = true;
        env_ = std::move(runtime.env);
        env_["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    }
    env_["DISPLAY"] = std::nullopt;
    env_["WAYLAND_DISPLAY"] = std::nullopt;
    std::filesystem::create_directories(dir_ + "/desktop-logs");
    daemons_ = std::make_unique<DaemonGroup>(dir_ + "/desktop-logs");
    try {
        if (options_.session_bus && !options_.base_env) start_bus();
        if (options_.display) start_display();
        if (options_.window_manager) start_window_manager();
        if (options_.watcher) start_watcher();
        if (options_.tray_host) start_tray_host();
    } catch (...) {
        daemons_->stop_all();
        if (own_dir_) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
        throw;
    }
}

DesktopSession::~DesktopSession() {
    resume_window_manager();  // a stalled one would only end after the grace period
    daemons_->stop_all();
    std::error_code ec;
    if (own_dir_) {
        std::filesystem::remove_all(dir_, ec);
    } else {
        std::filesystem::remove_all(dir_ + "/desktop-logs", ec);
    }
}

std::string DesktopSession::bus_address() const {
    auto it = env_.find("DBUS_SESSION_BUS_ADDRESS");
    return it != env_.end() && it->second ? *it->second : std::string();
}

std::string DesktopSession::run(std::vector<std::string> argv) const {
    RunResult result = testing::run(std::move(argv), child_options(), std::chrono::seconds(30));
    return result.status == 0 ? result.out : std::string();
}

bool DesktopSession::name_has_owner(const std::string& name) const {
    if (bus_address().empty()) return false;
    const std::string reply = run({"busctl", "--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", "s", name});
    return reply.find("true") != std::string::npos;
}

void DesktopSession::start_bus() {
    const std::string socket = dir_ + "/bus";
    daemons_->spawn("dbus-daemon", private_session_bus_argv(socket), env_);
    daemons_->wait_ready("dbus-daemon", "its socket", [&] { return unix_socket_accepts(socket); });
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket;
    daemons_->wait_ready("dbus-daemon", "an answer", [&] { return name_has_owner("org.freedesktop.DBus"); });
}

void DesktopSession::start_display() {
    // Xvfb picks a free display number itself and writes it to descriptor 3 once it accepts
    // clients. The number is free among this process's own X sockets (see private_host.hpp),
    // so no other test can take it while restart_display brings the server back on it.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    daemons_->spawn("Xvfb", xvfb_argv({"-displayfd", "3"}, options_.screen), env_, fds[1]);
    ::close(fds[1]);
    std::string number;
    daemons_->wait_ready("Xvfb", "its display number", [&] {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) number.append(buf, static_cast<size_t>(n));
        }
        return number.find('\n') != std::string::npos;
    });
    ::close(fds[0]);
    display_ = ":" + number.substr(0, number.find('\n'));
    env_["DISPLAY"] = display_;
}

void DesktopSession::start_window_manager() {
    std::vector<std::string> argv{"openbox", "--sm-disable"};
    if (options_.tiling) {
        const std::string config = dir_ + "/i3.config";
        write_file(config, kI3Config);
        argv = {"i3", "-c", config};
    }
    window_manager_pid_ = daemons_->spawn(window_manager_name(), argv, env_);
    daemons_->wait_ready(window_manager_name(), "its claim on the screen", [&] {
        return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
    });
}

void DesktopSession::stop_display() {
    if (options_.tray_host) stop_tray_host();
    if (options_.window_manager) {
        resume_window_manager();  // a stalled one would only end after the grace period
        daemons_->stop(window_manager_name());
        window_manager_pid_ = -1;
    }
    daemons_->stop("Xvfb");
}

void DesktopSession::restart_display() {
    daemons_->spawn("Xvfb", xvfb_argv({display_}, options_.screen), env_);
    daemons_->wait_ready("Xvfb", "a client on " + display_, [&] { return !run({"xdpyinfo"}).empty(); });
    if (options_.window_manager) start_window_manager();
}

// Only a window manager of this session's, still unreaped: never a guessed PID (-1 would be
// every process).
void DesktopSession::signal_window_manager(int sig) {
    if (window_manager_pid_ > 0) ::kill(window_manager_pid_, sig);
}

void DesktopSession::pause_window_manager() { signal_window_manager(SIGSTOP); }

void DesktopSession::resume_window_manager() { signal_window_manager(SIGCONT); }

void DesktopSession::kill_window_manager() {
    signal_window_manager(SIGKILL);
    daemons_->stop(window_manager_name());  // reaps it
    window_manager_pid_ = -1;
}

void DesktopSession::replace_window_manager() {
    kill_window_manager();
    start_window_manager();
}

void DesktopSession::start_watcher() {
    daemons_->spawn("status-notifier-watcher", {"status-notifier-watcher"}, env_);
    daemons_->wait_ready("status-notifier-watcher", "its name",
                         [&] { return name_has_owner("org.kde.StatusNotifierWatcher"); });
}

void DesktopSession::stop_watcher() { daemons_->stop("status-notifier-watcher"); }

void DesktopSession::start_tray_host() {
    daemons_->spawn("gtk-sni-tray-standalone", {"gtk-sni-tray-standalone", "--bottom", "--size", "48"}, env_);
    daemons_->wait_ready("gtk-sni-tray-standalone", "its host registration", [&] {
        return run({"busctl", "--user", "get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                    "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"})
                   .find("true") != std::string::npos;
    });
}

void DesktopSession::stop_tray_host() { daemons_->stop("gtk-sni-tray-standalone"); }

std::string settings_file(const DesktopSession& session) {
    return *session.env().at("XDG_CONFIG_HOME") + "/velmaron/settings.txt";
}

void write_settings(const DesktopSession& session, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(settings_file(session)).parent_path());
    write_file(settings_file(session), text);
}

}  // namespace velmaron::testing
