// A process that loses its display inside the fragile display calls, for the display-loss
// tests. It starts GLFW on $DISPLAY, enters the calls on its main thread, prints "ready" and
// waits until the test has stopped the X server and the connection has hung up; then it meets
// the loss as its argument says:
//   fault-on-display-thread  a segmentation fault on the thread inside the calls
//   fault-on-other-thread    a segmentation fault on another thread
//   read-from-display        an Xlib read, which reports the lost connection
// Its way out restarts it as `display_loss_probe report`, which prints the SigBlk line of its
// own /proc status (the signals blocked as it starts) and ends.
// No core file is left behind by the faults.

#include "ui/shell/shell.hpp"
#include "ui/shell/x11_display.hpp"

#include <GLFW/glfw3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

int report_blocked_signals() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            std::printf("%s\n", line.c_str());
            return 0;
        }
    }
    std::fprintf(stderr, "no SigBlk line in /proc/self/status\n");
    return 2;
}

// A real write through a null pointer: the pointer is read at run time, so the compiler can
// neither drop the store nor turn it into a trap of its own. Nor may UndefinedBehaviorSanitizer's
// null check: it would report the store and end the process before the fault this probe is for.
[[gnu::noinline, gnu::no_sanitize("null")]] void fault() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode == "report") return report_blocked_signals();
    if (mode != "fault-on-display-thread" && mode != "fault-on-other-thread" && mode != "read-from-display") {
        std::fprintf(stderr, "usage: display_loss_probe fault-on-display-thread|fault-on-other-thread|"
                             "read-from-display|report\n");
        return 2;
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::signal(SIGPIPE, SIG_IGN);  // as the program does: a write to the dead server is EPIPE

    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "glfwInit failed\n");
        return 2;
    }
    velmaron::watch_display_connection();
    velmaron::DisplayLossExit exit;
    exit.line_prefix = "Velmaron window could not open: ";
    exit.restart = {std::filesystem::read_symlink("/proc/self/exe").string(), "report"};
    const velmaron::DisplayLossPlan plan(exit);

    velmaron::FragileDisplayCalls fragile(plan);
    std::printf("ready\n");
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!velmaron::display_connection_lost()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "the connection to the display did not hang up\n");
            return 3;
        }
        std::this_thread::sleep_for(10ms);
    }

    if (mode == "fault-on-display-thread") {
        fault();
    } else if (mode == "fault-on-other-thread") {
        std::thread(fault).join();
    } else {
        glfwPollEvents();
    }
    std::fprintf(stderr, "the loss came back to the caller\n");
    return 4;
}
