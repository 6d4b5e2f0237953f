// Opening an address: xdg-open runs with the address as its one argument, and is reaped.

#include "service/stub_commands.hpp"
#include "support/child.hpp"
#include "support/scoped_env.hpp"
#include "ui/frame_actions.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace velmaron::testing {
namespace {

using namespace std::chrono_literals;

// The children of this process that have not been reaped yet, zombies included.
bool has_children() {
    const std::string tasks = "/proc/" + std::to_string(::getpid()) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return true;
    bool any = false;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string children = read_file(tasks + "/" + entry->d_name + "/children");
        if (children.find_first_not_of(' ') != std::string::npos) any = true;
    }
    ::closedir(dir);
    return any;
}

TEST(OpenUrl, RunsXdgOpenWithTheAddressAndLeavesNoZombie) {
    StubCommands stubs;
    stubs.add("xdg-open");
    ScopedEnv env;
    env.set("PATH", stubs.bin_dir());
    // The stand-in reads its standard input, which xdg-open inherits: make it empty.
    const int saved_stdin = ::dup(STDIN_FILENO);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::close(null_fd);

    open_url("https://velmaron.app/setup?a=1&b=$HOME");  // shell characters pass unchanged
    ASSERT_TRUE(eventually([&] { return !stubs.calls().empty(); }));
    EXPECT_EQ(stubs.calls()[0], call("xdg-open", {"https://velmaron.app/setup?a=1&b=$HOME"}));
    EXPECT_TRUE(eventually([] { return !has_children(); }));

    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
}

}  // namespace
}  // namespace velmaron::testing
