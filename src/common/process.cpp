/*
 * Runs other programs and waits for them, or gives this process over to one. Both ways of running
 * a child build a null-terminated argument array, spawn with the same signal settings and turn the
 * wait status into a ProcessExit. The capturing one also drains two pipes between spawn and wait.
 * The argument vector must not be empty, as its first entry names the program to look up.
 */
#include "common/process.hpp"

#include "common/text.hpp"
#include "common/unique_fd.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmaron {
namespace {

// The pointers borrow the strings' own storage, so argv must stay alive and unchanged until the
// call that uses them is over. The extra slot is for the null pointer that ends the array.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// This process ignores SIGPIPE, and an ignored signal stays ignored across exec: children
// get the default action back (and an empty signal mask), as if started from a shell.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attr_);
        sigset_t defaults, mask;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigemptyset(&mask);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setsigmask(&attr_, &mask);
        // Without these flags the two sets above would be stored but not applied.
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// A child that exits with 3 gives {true, 3}, one killed by SIGKILL gives {false, 9}. A failed wait
// gives {false, 0}, which success() also counts as a failure.
ProcessExit wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return ProcessExit{false, 0};
    }
    if (WIFEXITED(status)) return ProcessExit{true, WEXITSTATUS(status)};
    return ProcessExit{false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

Result<CapturedRun> run_captured(const std::vector<std::string>& argv) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on
    // its standard streams do not carry the flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return os_error(errno);
    UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return os_error(errno);
    UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_w.get(), STDERR_FILENO);

    pid_t pid = 0;
    auto args = c_argv(argv);
    SpawnAttributes attributes;
    int rc = ::posix_spawnp(&pid, args[0], &actions, attributes.get(), args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (rc != 0) return os_error(rc);
    // While this process held a write end, the reads below would never see the end of the stream
    // and the loop would not finish.
    out_w.reset();
    err_w.reset();

    CapturedRun run;
    pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor, which is how a finished stream drops out. Any
            // event leads to a read, not only POLLIN: a closed, empty pipe may report POLLHUP
            // alone, and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;  // end of stream; the UniqueFd closes it
                --open_count;
            }
        }
    }
    // Waiting comes after the draining, since a child blocked on a full pipe would never exit.
    run.exit = wait_child(pid);
    return run;
}

Result<ProcessExit> run_direct(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    auto args = c_argv(argv);
    SpawnAttributes attributes;
    int rc = ::posix_spawnp(&pid, args[0], nullptr, attributes.get(), args.data(), environ);
    if (rc != 0) return os_error(rc);
    return wait_child(pid);
}

Error replace_process_image(const std::string& path, const std::vector<std::string>& argv) {
    auto args = c_argv(argv);
    ::execve(path.c_str(), args.data(), environ);
    // execve returns only on failure, so its result needs no test. No spawn attributes apply here:
    // the new image keeps this process's ignored signals and signal mask.
    return os_error(errno);
}

std::string decoded_stderr(const std::string& raw) {
    // Decoding comes first because trimming expects valid UTF-8. The trimmed view points into a
    // temporary, so it is copied within the same expression.
    return std::string(trim_unicode_whitespace(utf8_lossy(raw)));
}

}  // namespace velmaron
