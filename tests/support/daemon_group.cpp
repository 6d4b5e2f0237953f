/*
 * Runs named background daemons for tests, each with its own log file, and stops them again. A
 * daemon is spawned, polled until a caller-supplied check passes, and later stopped by name or
 * with the whole group. The methods share a list of entries whose PID turns to -1 once the process
 * is reaped, which guards against signalling a reused PID. Free helpers build a private set of
 * user directories, probe a Unix socket and compose a bus command line.
 */
#include "support/daemon_group.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmaron::testing {

// mkdtemp() replaces the X's in place, so tmpl then holds the real name. With prefix "t" the
// runtime directory might be /tmp/t-Ab12Cd and HOME /tmp/t-Ab12Cd/home. Nothing here removes the
// directory.
PrivateRuntime make_private_runtime(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    PrivateRuntime runtime{tmpl, {}};
    ::chmod(runtime.dir.c_str(), 0700);
    for (const char* sub : {"home", "config", "data", "state"}) {
        std::filesystem::create_directory(runtime.dir + "/" + sub);
    }
    runtime.env = {
        {"XDG_RUNTIME_DIR", runtime.dir},
        {"HOME", runtime.dir + "/home"},
        {"XDG_CONFIG_HOME", runtime.dir + "/config"},
        {"XDG_DATA_HOME", runtime.dir + "/data"},
        {"XDG_STATE_HOME", runtime.dir + "/state"},
    };
    return runtime;
}

bool unix_socket_accepts(const std::string& path) {
    sockaddr_un addr{};
    // The path must fit with its terminating NUL; a longer one is reported as not accepting.
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connecting proves that somebody listens, which the file's existence does not: a socket file
    // left by a dead process refuses.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::vector<std::string> private_session_bus_argv(const std::string& socket_path) {
    // With --nofork the spawned PID stays the bus itself, so waiting for it and stopping it reach
    // the right process.
    return {"dbus-daemon", "--nofork", std::string("--config-file=") + VELMARON_SESSION_BUS_CONF,
            "--address=unix:path=" + socket_path};
}

pid_t DaemonGroup::spawn(const std::string& name, const std::vector<std::string>& argv,
                         const EnvOverrides& env, int keep_fd) {
    // A daemon of the same name that was stopped is forgotten: its log is about to be
    // replaced, and its PID is no longer ours.
    std::erase_if(daemons_, [&](const Daemon& d) { return d.name == name && d.pid <= 0; });
    Daemon daemon{name, -1, log_dir_ + "/" + name + ".log"};

    // Everything the child needs is built before fork: only async-signal-safe calls after.
    std::vector<std::string> env_strings = environment_with(env);
    std::vector<char*> envp = c_strings(env_strings);
    std::vector<std::string> argv_copy = argv;
    std::vector<char*> args = c_strings(argv_copy);
    const std::string log = daemon.log;
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed for " + name);
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no death signal would come; a changed
        // parent PID reveals that.
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Blocked and ignored signals survive exec, so both are reset; otherwise a daemon could
        // inherit an ignored SIGTERM and outlast the polite stop.
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        if (in < 0 || out < 0) ::_exit(126);
        if (keep_fd >= 0) {
            const int moved = ::fcntl(keep_fd, F_DUPFD, 10);
            ::dup2(moved, 3);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    daemon.pid = pid;
    daemons_.push_back(daemon);
    return pid;
}

// Searches from the back, so the latest start wins when a name occurs twice. The pointer goes into
// daemons_, which spawn() changes, so use it before the next spawn.
DaemonGroup::Daemon* DaemonGroup::newest(const std::string& name) {
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        if (it->name == name) return &*it;
    }
    return nullptr;
}

void DaemonGroup::wait_ready(const std::string& name, const std::string& what,
                             const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    Daemon* daemon = newest(name);
    if (daemon == nullptr) throw std::runtime_error(name + " was never started");
    // The PID is copied because ready() is caller code and may alter the list while this loop
    // runs.
    const pid_t pid = daemon->pid;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the process state and the deadline, so readiness wins over a simultaneous
        // exit or time-out.
        if (ready()) return;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
            // Reaped here: make sure stop() does not signal a PID that may be reused.
            for (auto& d : daemons_) {
                if (d.pid == pid) d.pid = -1;
            }
            throw std::runtime_error(name + " ended before " + what + " was ready\n" + logs());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(name + ": " + what + " not ready in time\n" + logs());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void DaemonGroup::stop(Daemon& daemon) {
    // kill() treats zero and negative PIDs as groups of processes, -1 being nearly everything, so
    // a reaped entry must not get further.
    if (daemon.pid <= 0) return;
    int status = 0;
    // Collects a daemon that already ended by itself, without signalling it.
    if (::waitpid(daemon.pid, &status, WNOHANG) == daemon.pid) {
        daemon.pid = -1;
        return;
    }
    ::kill(daemon.pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const pid_t r = ::waitpid(daemon.pid, &status, WNOHANG);
        if (r == daemon.pid || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(daemon.pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it is repeated only when a signal
            // interrupts it.
            while (::waitpid(daemon.pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    daemon.pid = -1;
}

void DaemonGroup::stop(const std::string& name) {
    if (Daemon* daemon = newest(name)) stop(*daemon);
}

bool DaemonGroup::running(const std::string& name) {
    Daemon* daemon = newest(name);
    if (daemon == nullptr || daemon->pid <= 0) return false;
    int status = 0;
    // Asking also reaps: an ended daemon would otherwise linger as a zombie and still look alive.
    if (::waitpid(daemon->pid, &status, WNOHANG) == daemon->pid) {
        daemon->pid = -1;
        return false;
    }
    return true;
}

void DaemonGroup::stop_all() {
    // Last started goes first, so a daemon that relies on an earlier one ends before it. The
    // entries stay, and logs() can still show them.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) stop(*it);
}

std::string DaemonGroup::logs() const {
    std::string text;
    for (const auto& daemon : daemons_) {
        // read_file() yields an empty string for a log that cannot be opened, leaving just the
        // heading.
        text += "--- " + daemon.name + " ---\n" + read_file(daemon.log);
    }
    return text;
}

}  // namespace velmaron::testing
