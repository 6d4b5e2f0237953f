/*
 * Starts a program with its output streams on pipes, gathers what it prints, and offers waits for
 * text, for an exit or for any condition. A reader thread per pipe appends to a string under a
 * shared mutex and wakes the waiting caller. The exit status is collected by polling and then
 * cached, because a process can be reaped only once. Small helpers for environments, temporary
 * directories, files and polling complete the set.
 */
#include "support/child.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmaron::testing {

// Going through a map leaves one entry per key. The split is at the first "=", so "A=b=c" becomes
// key "A" with value "b=c"; entries without "=" are dropped.
std::vector<std::string> environment_with(const EnvOverrides& overrides) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        const auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [key, value] : overrides) {
        if (value) env[key] = *value;
        else env.erase(key);
    }
    std::vector<std::string> out;
    for (const auto& [key, value] : env) out.push_back(key + "=" + value);
    return out;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Both pipes are close-on-exec, but the copies dup2 makes on 1 and 2 are not, so the program
// inherits just those. With merge_stderr nothing writes to the error pipe, and err() stays empty.
Child::Child(std::vector<std::string> argv, ChildOptions options) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");

    // Built before fork: only async-signal-safe calls after it.
    std::vector<std::string> env_strings = environment_with(options.env);
    std::vector<char*> envp = c_strings(env_strings);
    std::vector<char*> args = c_strings(argv);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        int in = ::open(options.stdin_path.c_str(), O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(options.merge_stderr ? out_pipe[1] : err_pipe[1], 2);
        // Status 126 means the directory change failed, 127 that the program could not be
        // executed; wait_exit() reports them like ordinary exit codes.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent's write ends had to be closed first: while one is open, read() never reports end
    // of file and join_readers() would hang.
    out_thread_ = std::thread([this, fd = out_pipe[0]] { reader(fd, &out_); });
    err_thread_ = std::thread([this, fd = err_pipe[0]] { reader(fd, &err_); });
}

Child::~Child() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        (void)wait_exit(10s);  // only to reap it
    }
    join_readers();
}

// The joinable() tests make a second call harmless, as when run() joins and the destructor
// follows.
void Child::join_readers() {
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
}

void Child::reader(int fd, std::string* sink) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The lock is taken after read() returns, so a silent child never blocks out(), err() or
        // the waits.
        std::lock_guard lock(mu_);
        sink->append(buf, static_cast<size_t>(n));
        cv_.notify_all();
    }
    ::close(fd);
}

std::string Child::out() const {
    std::lock_guard lock(mu_);
    return out_;
}

std::string Child::err() const {
    std::lock_guard lock(mu_);
    return err_;
}

bool Child::wait_out(const std::string& text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // Searches everything printed so far, so text split over two reads is found and text printed
    // before the call counts at once.
    return cv_.wait_for(lock, timeout, [&] { return out_.find(text) != std::string::npos; });
}

bool Child::wait_err(const std::string& text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return err_.find(text) != std::string::npos; });
}

bool Child::wait_until(const std::function<bool()>& predicate,
                       std::chrono::milliseconds timeout) const {
    // mu_ is not held here, so the predicate may call out() and err(), which lock it.
    return eventually(predicate, timeout);
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void Child::signal(int sig) {
    // After reaping, the PID may belong to another process.
    if (!status_) ::kill(pid_, sig);
}

bool Child::running() {
    if (status_) return false;
    return !wait_exit(0ms).has_value();
}

RunResult run(std::vector<std::string> argv, ChildOptions options,
              std::chrono::milliseconds timeout) {
    Child child(std::move(argv), std::move(options));
    auto status = child.wait_exit(timeout);
    if (!status) {
        child.signal(SIGKILL);
        (void)child.wait_exit(10s);  // reaped; its status stays "timed out"
    }
    child.join_readers();
    RunResult r;
    // A timed-out run reports -1, even though the kill itself left status 137 in the child.
    r.status = status.value_or(-1);
    r.out = child.out();
    r.err = child.err();
    return r;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/velmaron-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so a zero timeout still gets one try and the last sleep is
        // followed by another.
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

}  // namespace velmaron::testing
