#pragma once
// Test helpers: run a program with pipes on its standard streams and wait, with a generous
// deadline, for what it prints or for its end.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace velmaron::testing {

using namespace std::chrono_literals;

using EnvOverrides = std::map<std::string, std::optional<std::string>>;

struct ChildOptions {
    // Variables to set (or, with std::nullopt, to remove) on top of this process's ones.
    EnvOverrides env;
    std::string stdin_path = "/dev/null";
    std::string cwd;
    bool merge_stderr = false;
};

// This process's environment with the overrides applied, as "KEY=value" strings.
std::vector<std::string> environment_with(const EnvOverrides& overrides);

// Pointers into strings for exec*(), null-terminated; the strings must outlive them.
std::vector<char*> c_strings(std::vector<std::string>& strings);

class Child {
public:
    Child(std::vector<std::string> argv, ChildOptions options = {});
    ~Child();  // kills the child (SIGKILL) if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // Waits until standard output (or error) holds the text; false on time-out.
    [[nodiscard]] bool wait_out(const std::string& text, std::chrono::milliseconds timeout = 20s) const;
    [[nodiscard]] bool wait_err(const std::string& text, std::chrono::milliseconds timeout = 20s) const;
    [[nodiscard]] bool wait_until(const std::function<bool()>& predicate,
                    std::chrono::milliseconds timeout = 20s) const;
    // Exit status (or 128 + signal); none on time-out.
    [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s);
    void signal(int sig);
    bool running();
    // Waits until both streams are closed (after the child and anything that inherited
    // them have ended), so that out() and err() hold everything.
    void join_readers();

private:
    void reader(int fd, std::string* sink);

    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::string out_, err_;
    std::thread out_thread_, err_thread_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs to the end (killed after the time-out, status -1).
RunResult run(std::vector<std::string> argv, ChildOptions options = {},
              std::chrono::milliseconds timeout = 60s);

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// Polls until predicate() holds; false when the deadline passes first.
[[nodiscard]] bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 20s,
                std::chrono::milliseconds step = 50ms);

}  // namespace velmaron::testing
