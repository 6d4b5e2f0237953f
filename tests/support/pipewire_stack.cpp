#include "support/pipewire_stack.hpp"

#include "support/child.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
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
namespace {

bool socket_accepts(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A session bus that only routes messages: no service directories, so no activation.
std::string bus_config(const std::string& socket_path) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket_path + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

PipeWireStack::PipeWireStack(Options options) : options_(options) {
    char tmpl[] = "/tmp/velmaron-pw-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0700);
    for (const char* sub : {"home", "config", "data", "state"}) {
        std::filesystem::create_directory(dir_ + "/" + sub);
    }
    env_ = {
        {"XDG_RUNTIME_DIR", dir_},
        {"HOME", dir_ + "/home"},
        {"XDG_CONFIG_HOME", dir_ + "/config"},
        {"XDG_DATA_HOME", dir_ + "/data"},
        {"XDG_STATE_HOME", dir_ + "/state"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/bus"},
        {"PIPEWIRE_REMOTE", std::nullopt},
        {"PIPEWIRE_RUNTIME_DIR", std::nullopt},
        {"PULSE_RUNTIME_PATH", std::nullopt},
        {"PULSE_SERVER", std::nullopt},
    };
    if (options_.pulse) env_["PULSE_SERVER"] = "unix:" + dir_ + "/pulse/native";
    try {
        start_all();
    } catch (...) {
        stop_all();
        throw;
    }
}

PipeWireStack::~PipeWireStack() { stop_all(); }

void PipeWireStack::start_all() {
    write_file(dir_ + "/bus.conf", bus_config(dir_ + "/bus"));
    const Daemon bus = spawn("dbus-daemon", {"dbus-daemon", "--nofork", "--config-file=" + dir_ + "/bus.conf"});
    wait_ready(bus, "its socket", [&] { return socket_accepts(dir_ + "/bus"); });
    start_sound_daemons();
}

void PipeWireStack::start_sound_daemons() {
    // The socket accepts connections as soon as it exists, but the daemon answers only once
    // its whole configuration is loaded; WirePlumber started before that misses factories
    // and never creates its metadata.
    const Daemon pipewire = spawn("pipewire", {"pipewire"});
    wait_ready(pipewire, "pipewire-0", [&] { return socket_accepts(dir_ + "/pipewire-0"); });
    wait_ready(pipewire, "an answer on pipewire-0", [&] {
        const RunResult dump = run({"pw-dump"}, child_options(), std::chrono::seconds(10));
        return dump.status == 0 && dump.out.find("\"PipeWire:Interface:Core\"") != std::string::npos;
    });

    // WirePlumber connects its export core after its plugins are active and just before it
    // runs its policy scripts; those also handle nodes that already exist when they start,
    // so from here on new streams get linked.
    const Daemon wireplumber = spawn("wireplumber", {"wireplumber"});
    wait_ready(wireplumber, "its export connection", [&] {
        const RunResult dump = run({"pw-dump"}, child_options(), std::chrono::seconds(10));
        return dump.status == 0 &&
               dump.out.find("\"application.name\": \"WirePlumber [export]\"") != std::string::npos;
    });

    if (options_.pulse) {
        const Daemon pulse = spawn("pipewire-pulse", {"pipewire-pulse"});
        wait_ready(pulse, "pulse/native", [&] { return socket_accepts(dir_ + "/pulse/native"); });
    }
}

PipeWireStack::Daemon PipeWireStack::spawn(const std::string& name, const std::vector<std::string>& argv) {
    Daemon daemon{name, -1, dir_ + "/" + name + ".log"};

    // Everything the child needs is built before fork: only async-signal-safe calls after.
    std::vector<std::string> env_strings = environment_with(env_);
    std::vector<char*> envp = c_strings(env_strings);
    std::vector<std::string> argv_copy = argv;
    std::vector<char*> args = c_strings(argv_copy);
    const std::string log = daemon.log;
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed for " + name);
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        if (in < 0 || out < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    daemon.pid = pid;
    daemons_.push_back(daemon);
    return daemon;
}

void PipeWireStack::wait_ready(const Daemon& daemon, const std::string& what,
                               const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + options_.ready_timeout;
    for (;;) {
        if (ready()) return;
        int status = 0;
        if (::waitpid(daemon.pid, &status, WNOHANG) == daemon.pid) {
            // Reaped here: make sure stop() does not signal a PID that may be reused.
            for (auto& d : daemons_) {
                if (d.pid == daemon.pid) d.pid = -1;
            }
            throw std::runtime_error(daemon.name + " ended before " + what + " was ready\n" + logs());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(daemon.name + ": " + what + " not ready in time\n" + logs());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PipeWireStack::stop(Daemon& daemon) {
    if (daemon.pid <= 0) return;
    int status = 0;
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
            while (::waitpid(daemon.pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    daemon.pid = -1;
}

void PipeWireStack::stop_pipewire() {
    for (auto& daemon : daemons_) {
        if (daemon.name == "pipewire") stop(daemon);
    }
}

void PipeWireStack::restart_pipewire() {
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        if (it->name != "dbus-daemon") stop(*it);
    }
    std::erase_if(daemons_, [](const Daemon& d) { return d.name != "dbus-daemon"; });
    try {
        start_sound_daemons();
    } catch (...) {
        stop_all();
        throw;
    }
}

void PipeWireStack::stop_all() {
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) stop(*it);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string PipeWireStack::logs() const {
    std::string text;
    for (const auto& daemon : daemons_) {
        text += "--- " + daemon.name + " ---\n" + read_file(daemon.log);
    }
    return text;
}

}  // namespace velmaron::testing
