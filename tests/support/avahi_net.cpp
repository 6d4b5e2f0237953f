/*
 * Gives each test host a network namespace, a directory under /tmp and a D-Bus system bus of its
 * own, with avahi-daemon on request, so that several hosts fit on one machine. The LanHost
 * constructor builds these and teardown() removes them. connect_hosts() joins two hosts by a veth
 * pair and must come before start_avahi(), which allows only the links known at that moment.
 * Commands enter a host through ip netns exec, the daemons through fork and setns in
 * start_process(). Names carry the owner's PID, by which the first host of a process finds and
 * removes what dead runs left.
 */
#include "support/avahi_net.hpp"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace velmaron::testing {
namespace {

// Names read like vrt-4242-0-tag: this prefix, the PID, a number, the tag.
// remove_leftovers_of_dead_runs() takes the PID from that form, so both must change together.
constexpr const char* kPrefix = "vrt-";
std::atomic<int> g_counter{0};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// avahi-browse writes \DDD (three decimal digits) for special characters in names, and a
// backslash before the others it escapes.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
        } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            // The three digits are one byte: \032 gives a blank, and \195\188 gives the two UTF-8
            // bytes of ü. The loop's own ++i steps over the backslash, i += 3 over the digits.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            out += text[++i];
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

void must_run(const std::vector<std::string>& argv) {
    RunResult r = run(argv);
    if (r.status != 0) {
        std::string cmd;
        for (const auto& a : argv) cmd += a + " ";
        throw std::runtime_error(cmd + "failed: " + r.err + r.out);
    }
}

// A process that has ended but is not reaped yet (a zombie) counts as gone.
bool process_alive(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold blanks and parentheses, so the
    // last ')' is the one that closes it. The state letter comes two places later: in "42 (sh) S
    // 1" the ')' is at 6 and S at 8. Text without it counts as gone.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Ends one of our own children: SIGTERM, a grace period, SIGKILL, and the reaping.
void end_child(pid_t pid) {
    // -1 stands for no child, and kill() would take it as every process it may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Kills whatever still runs inside the namespace (each PID that `ip netns pids` lists).
void kill_namespace_processes(const std::string& netns) {
    // Repeated because a process can fork between the listing and the kill. The loop ends at the
    // first empty listing, or without an error after 50 rounds, which is at least 2.5 seconds of
    // pauses.
    for (int round = 0; round < 50; ++round) {
        RunResult r = run({"ip", "netns", "pids", netns}, {}, 20s);
        std::vector<pid_t> pids;
        for (const auto& line : split_lines(r.out)) {
            if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stol(line)));
        }
        if (pids.empty()) return;
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);  // reaps it when it was ours
        }
        std::this_thread::sleep_for(50ms);
    }
}

// Test processes that died without their destructors (a crash, a time-out kill) leave
// their namespaces and directories behind; the owner's PID is in the name.
void remove_leftovers_of_dead_runs() {
    // In vrt-4242-0-a the rest after the prefix is 4242-0-a, and the dash at 4 bounds the PID.
    // Names that do not fit, a number that stol rejects included, count as not dead, so that
    // foreign entries in /tmp are left alone.
    const auto owner_is_dead = [](const std::string& name) {
        if (name.rfind(kPrefix, 0) != 0) return false;
        const std::string rest = name.substr(std::strlen(kPrefix));
        const size_t dash = rest.find('-');
        if (dash == std::string::npos || dash == 0) return false;
        try {
            return !process_alive(static_cast<pid_t>(std::stol(rest.substr(0, dash))));
        } catch (const std::exception&) {
            return false;
        }
    };
    RunResult list = run({"ip", "netns", "list"});
    for (const auto& line : split_lines(list.out)) {
        const std::string name = line.substr(0, line.find(' '));
        if (!owner_is_dead(name)) continue;
        kill_namespace_processes(name);
        run({"ip", "netns", "delete", name});
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
        const std::string name = entry.path().filename().string();
        if (owner_is_dead(name)) std::filesystem::remove_all(entry.path(), ec);
    }
}

std::once_flag g_swept;

}  // namespace

LanHost::LanHost(const std::string& tag, LanHostOptions options) {
    std::call_once(g_swept, remove_leftovers_of_dead_runs);
    const int n = g_counter++;
    netns_ = std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(n) + "-" + tag;
    dir_ = "/tmp/" + netns_;
    // The default differs for each host, for instance vrt4242x0, since two daemons with one name
    // on a link would be in conflict and one would rename itself.
    avahi_host_name_ = options.avahi_host_name.empty()
                           ? "vrt" + std::to_string(::getpid()) + "x" + std::to_string(n)
                           : options.avahi_host_name;
    avahi_settings_ = std::move(options.avahi_server_settings);

    std::filesystem::create_directories(dir_);
    ::chmod(dir_.c_str(), 0755);
    must_run({"ip", "netns", "add", netns_});
    // No destructor runs for an object whose constructor throws, so the handler must undo the
    // namespace, the bus and the directory itself.
    try {
        ip({"link", "set", "lo", "up"});

        const std::string socket = dir_ + "/system_bus_socket";
        bus_address_ = "unix:path=" + socket;
        bus_pid_ = start_process({"dbus-daemon", "--config-file=/usr/share/dbus-1/system.conf",
                                  "--address=" + bus_address_, "--nopidfile", "--nofork", "--nosyslog"},
                                 dir_ + "/dbus.log", false);
        // A returned PID only means that the fork worked; the bus is usable once it answers a
        // call.
        const bool up = eventually(
            [&] {
                return run({"dbus-send", "--bus=" + bus_address_, "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
                           {}, 10s)
                           .status == 0;
            },
            20s, 50ms);
        if (!up) throw std::runtime_error("system bus did not come up: " + read_file(dir_ + "/dbus.log"));
    } catch (...) {
        teardown();
        throw;
    }
}

LanHost::~LanHost() { teardown(); }

// Also called from a constructor that failed halfway, so it must cope with daemons that were not
// started. avahi-daemon goes before the bus it is connected to, and the directory last, because it
// holds the bus socket and the logs.
void LanHost::teardown() {
    end_child(avahi_pid_);
    avahi_pid_ = -1;
    end_child(bus_pid_);
    bus_pid_ = -1;
    kill_namespace_processes(netns_);
    run({"ip", "netns", "delete", netns_});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void LanHost::ip(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"ip", "-n", netns_};
    argv.insert(argv.end(), args.begin(), args.end());
    must_run(argv);
}

std::vector<std::string> LanHost::in_netns(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", netns_});
    return argv;
}

ChildOptions LanHost::child_options(std::map<std::string, std::optional<std::string>> env) const {
    ChildOptions options;
    options.env = std::move(env);
    options.env.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_address_);
    return options;
}

RunResult LanHost::run(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
                       std::chrono::milliseconds timeout) const {
    // The qualifier is needed: a plain run would find this member and call itself.
    return testing::run(in_netns(std::move(argv)), child_options(std::move(env)), timeout);
}

std::unique_ptr<Child> LanHost::spawn(std::vector<std::string> argv,
                                      std::map<std::string, std::optional<std::string>> env) const {
    return std::make_unique<Child>(in_netns(std::move(argv)), child_options(std::move(env)));
}

pid_t LanHost::start_process(const std::vector<std::string>& argv, const std::string& log_path,
                             bool private_run) const {
    // Everything the child needs is prepared before fork: only system calls after it.
    const std::string ns_path = "/run/netns/" + netns_;
    // Opened while /run is still the real one, before a private run covers it; O_CLOEXEC keeps the
    // descriptor out of the daemon.
    const int ns_fd = ::open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns_fd < 0) throw std::runtime_error("open " + ns_path + ": " + std::strerror(errno));
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        ::close(ns_fd);
        throw std::runtime_error("open " + log_path + ": " + std::strerror(errno));
    }
    std::vector<std::string> env_strings = environment_with({{"DBUS_SYSTEM_BUS_ADDRESS", bus_address_}});
    std::vector<char*> envp = c_strings(env_strings);
    std::vector<std::string> args_copy = argv;
    std::vector<char*> args = c_strings(args_copy);
    const std::string run_dir = dir_ + "/run";
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ns_fd);
        ::close(log_fd);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Dies with the test process, whatever way that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only what happens after prctl. Had the parent ended before that,
        // getppid() would already give another PID. The codes from 120 to 125 tell in the exit
        // status which step failed, 127 that exec did.
        if (::getppid() != parent) ::_exit(125);
        if (::setns(ns_fd, CLONE_NEWNET) != 0) ::_exit(120);
        if (private_run) {
            // avahi-daemon keeps its PID file and socket under /run/avahi-daemon and refuses
            // to start when another daemon's are there: give it a /run of its own, seen
            // only by it.
            if (::unshare(CLONE_NEWNS) != 0) ::_exit(121);
            // Made private first, or the bind mount below could spread to the /run of the whole
            // machine.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(122);
            if (::mount(run_dir.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0) ::_exit(123);
        }
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(ns_fd);
    ::close(log_fd);
    return pid;
}

void LanHost::start_avahi() {
    if (avahi_pid_ > 0) throw std::runtime_error("avahi-daemon already runs on " + netns_);
    const std::string run_dir = dir_ + "/run";
    std::filesystem::create_directories(run_dir + "/avahi-daemon");
    if (const passwd* avahi = ::getpwnam("avahi")) {
        (void)::chown(run_dir.c_str(), avahi->pw_uid, avahi->pw_gid);
        (void)::chown((run_dir + "/avahi-daemon").c_str(), avahi->pw_uid, avahi->pw_gid);
    }
    std::string interfaces = "lo";
    for (const auto& link : links_) interfaces += "," + link;
    std::string config = "[server]\nhost-name=" + avahi_host_name_ +
                         "\nuse-ipv6=no\nallow-interfaces=" + interfaces + "\nenable-dbus=yes\n";
    // These lines must come before the next section heading to belong to [server].
    for (const auto& line : avahi_settings_) config += line + "\n";
    // IPv4 only, AAAA records included: answers then name one address family, so a test
    // can say which address a peer resolves.
    config += "[wide-area]\nenable-wide-area=no\n"
              "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-aaaa-on-ipv4=no\n";
    const std::string config_path = dir_ + "/avahi-daemon.conf";
    write_file(config_path, config);

    avahi_pid_ = start_process({"avahi-daemon", "--no-chroot", "--no-drop-root", "--no-rlimits", "-f", config_path},
                               dir_ + "/avahi.log", true);
    const pid_t pid = avahi_pid_;
    bool exited = false;
    // The wait ends for either of two reasons: the daemon exited, which waitpid sees and reaps, or
    // GetState answers with int32 2. While the daemon is not on the bus yet, the call gives
    // nothing and the wait goes on.
    const bool running = eventually(
        [&] {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                exited = true;
                return true;
            }
            auto state = avahi_server_call("GetState");
            return state && state->find("int32 2") != std::string::npos;
        },
        30s, 100ms);
    // The PID is already reaped and may be given to another process, so it must not reach
    // end_child().
    if (exited) avahi_pid_ = -1;
    // An early exit also makes running true, so both are checked. After a time-out the PID is kept
    // for teardown() to end.
    if (!running || exited) throw std::runtime_error("avahi-daemon did not come up on " + netns_ + ": " + avahi_log());
}

void LanHost::stop_avahi() {
    end_child(avahi_pid_);
    avahi_pid_ = -1;
}

std::string LanHost::avahi_log() const { return read_file(dir_ + "/avahi.log"); }

std::optional<std::string> LanHost::avahi_server_call(const std::string& method) const {
    // Runs outside the namespace: the bus is a socket in the file system, which a network
    // namespace does not hide.
    RunResult r = testing::run({"dbus-send", "--bus=" + bus_address_, "--print-reply", "--dest=org.freedesktop.Avahi",
                                "/", "org.freedesktop.Avahi.Server." + method},
                               {}, 30s);
    if (r.status != 0) return std::nullopt;
    return r.out;
}

std::vector<BrowsedService> LanHost::browse(const std::string& type) const {
    RunResult r = run({"avahi-browse", "-rpt", type}, {}, 30s);
    std::vector<BrowsedService> services;
    for (const auto& line : split_lines(r.out)) {
        auto f = split(line, ';');
        // Lines with = are resolved services, with host, address and port; others only report that
        // a name came or went. Fields are split before unescaping, because a ';' in a name arrives
        // as \059 and would otherwise shift the fields behind it.
        if (f.size() < 10 || f[0] != "=") continue;
        services.push_back({f[1], f[2], unescape(f[3]), f[4], f[5], f[6], f[7], f[8], f[9]});
    }
    return services;
}

std::pair<std::string, std::string> connect_hosts(LanHost& a, const std::string& a_cidr, LanHost& b,
                                                  const std::string& b_cidr) {
    const int n = g_counter++;
    const std::string a_dev = "vr" + std::to_string(n) + "a";
    const std::string b_dev = "vr" + std::to_string(n) + "b";
    // Made inside the namespaces, so the names never meet anyone else's in the root one.
    a.ip({"link", "add", a_dev, "type", "veth", "peer", "name", b_dev, "netns", b.netns()});
    a.ip({"addr", "add", a_cidr, "dev", a_dev});
    b.ip({"addr", "add", b_cidr, "dev", b_dev});
    a.ip({"link", "set", a_dev, "up"});
    b.ip({"link", "set", b_dev, "up"});
    // No default route is set up here, so multicast, mDNS included, needs this one to leave the
    // host. The device must be up before the kernel accepts it.
    a.ip({"route", "add", "224.0.0.0/4", "dev", a_dev});
    b.ip({"route", "add", "224.0.0.0/4", "dev", b_dev});
    a.links_.push_back(a_dev);
    b.links_.push_back(b_dev);
    return {a_dev, b_dev};
}

}  // namespace velmaron::testing
