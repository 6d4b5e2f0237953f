#include "ui/shell/x11_display.hpp"

#include "common/result.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <utility>

extern char** environ;
#include <poll.h>
#include <sys/ioctl.h>

// GLFW's native access, as glfw3native.h declares it; that header also pulls in XRandR's,
// which nothing here needs.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace velmaron {
namespace {

// Written by Xlib's handlers and read by the window loop, all on the main thread: the only
// thread that talks to the display.
struct DisplayLoss {
    bool lost = false;
    std::string text;
};
DisplayLoss g_loss;

// The plan of the innermost FragileDisplayCalls alive, read by Xlib's handler and by the
// crash handler.
std::atomic<const DisplayLossPlan*> g_fragile{nullptr};

// The thread inside the fragile calls (its id from gettid), 0 when none is. A crash on any
// other thread (PipeWire's, the tray's, the receiver's) is a fault of its own and must keep
// its action, core and all, even while the display calls run and the server has gone. Set
// before the plan goes up and cleared after it has gone.
std::atomic<pid_t> g_fragile_thread{0};

// GLFW's connection while GLFW is up (-1 otherwise), and the text of its loss, made while it
// was alive: a crash handler can look at both without allocating.
std::atomic<int> g_display_fd{-1};
std::string g_broken_text;

// Writes every byte to standard error; async-signal-safe.
void say(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// A number in decimal into `out` (at least 21 bytes); async-signal-safe.
std::string_view decimal(unsigned long value, char* out) {
    char* end = out + 21;
    char* at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return std::string_view(at, static_cast<size_t>(end - at));
}

// The actions SIGSEGV and SIGBUS had before ours: taken again for a crash that is not a lost
// display's.
struct sigaction g_previous_segv, g_previous_bus;

void on_crash(int sig, siginfo_t*, void*) {
    const DisplayLossPlan* plan = g_fragile.load();
    const int fd = g_display_fd.load();
    if (plan != nullptr && g_fragile_thread.load() == ::gettid() && fd >= 0 && connection_hung_up(fd)) {
        // The fault is the GL driver's, on an empty reply: this thread holds none of the C
        // library's locks, and the settings are worth the store.
        plan->run_before_leaving();
        plan->leave(g_broken_text.c_str());
    }
    // Not ours: the faulting instruction runs again under the action it had before.
    ::sigaction(sig, sig == SIGSEGV ? &g_previous_segv : &g_previous_bus, nullptr);
}

void catch_crashes() {
    static bool set = false;
    if (set) return;
    set = true;
    struct sigaction action {};
    action.sa_sigaction = on_crash;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, &g_previous_segv);
    ::sigaction(SIGBUS, &action, &g_previous_bus);
}

std::string loss_text_of(Display* display, int error) {
    // A server that has gone is "broken", whatever the failed call left in errno (during
    // set-up that may be anything the libraries met before).
    if (connection_hung_up(ConnectionNumber(display))) return lost_connection_text(DisplayString(display), EPIPE, false);
    int readable = 0;
    ::ioctl(ConnectionNumber(display), FIONREAD, &readable);
    return lost_connection_text(DisplayString(display), error, readable > 0);
}

// Xlib calls this first on any lost connection, before the display's exit handler; its
// default prints and ends the process. Inside fragile calls nothing may return into the
// libraries (see DisplayLossExit), and GLFW's display has no exit handler of ours yet while
// glfwInit runs, so the way out is taken here. Otherwise the exit handler below decides what
// happens, and this one only returns (leaving errno as the failed read or write set it).
int pass_io_error_on(Display* display) {
    if (const DisplayLossPlan* plan = g_fragile.load()) {
        const std::string text = loss_text_of(display, errno);
        plan->run_before_leaving();
        plan->leave(text.c_str());
    }
    return 0;
}

// Xlib's last word on a lost connection of GLFW's display. Returning makes the failed call
// return to its caller, and every later call on this display returns at once.
void record_lost_connection(Display* display, void*) {
    const int error = errno;
    if (!g_loss.lost) {
        g_loss.text = loss_text_of(display, error);
        g_loss.lost = true;
    }
    // GLFW's event wait would otherwise go on polling the dead socket, which always reads
    // as ready while Xlib reports no events: the empty event ends the wait.
    glfwPostEmptyEvent();
}

void pass_io_errors_to_exit_handlers() {
    static bool set = false;
    if (!set) XSetIOErrorHandler(pass_io_error_on);
    set = true;
}

// For a short-lived connection of our own: a loss only ends what it was doing.
void ignore_lost_connection(Display*, void*) {}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The first protocol error since the window loop last looked, and how many came after it.
// Written by Xlib's error handler, read by the window loop: both on the main thread.
struct RecordedXErrors {
    Display* display = nullptr;
    XErrorEvent first{};
    unsigned long more = 0;
};
std::optional<RecordedXErrors> g_x_errors;
Display* g_watched_display = nullptr;  // GLFW's, while GLFW is up

// Xlib's error handler: runs inside whatever Xlib call read the error, where nothing may send
// a request; the text is made later. The only other connection of ours is short-lived and
// handles its errors itself.
int record_x_error(Display* display, XErrorEvent* error) {
    if (display != g_watched_display) return 0;
    if (g_x_errors) {
        ++g_x_errors->more;
    } else {
        g_x_errors = RecordedXErrors{display, *error, 0};
    }
    return 0;
}

// The name of the extension whose requests have this major opcode; empty when none has.
std::string extension_of(Display* display, int major) {
    int count = 0;
    char** names = XListExtensions(display, &count);
    std::string found;
    for (int i = 0; names != nullptr && i < count && found.empty(); ++i) {
        int opcode = 0, first_event = 0, first_error = 0;
        if (XQueryExtension(display, names[i], &opcode, &first_event, &first_error) && opcode == major) found = names[i];
    }
    if (names != nullptr) XFreeExtensionList(names);
    return found;
}

// What Xlib's default handler would print, in one line: "BadValue (integer parameter out of
// range for operation) in request MIT-SHM 3 (X_ShmPutImage), value 0x552".
std::string x_error_text(Display* display, const XErrorEvent& error) {
    char buffer[256] = "";
    XGetErrorText(display, error.error_code, buffer, sizeof buffer);
    std::string text = buffer;
    const int major = error.request_code;
    std::string request = std::to_string(major), lookup = request;
    if (major >= 128) {
        const std::string extension = extension_of(display, major);
        if (!extension.empty()) {
            request = extension + " " + std::to_string(error.minor_code);
            lookup = extension + "." + std::to_string(error.minor_code);
        } else {
            request += "." + std::to_string(error.minor_code);
        }
    }
    char name[128] = "";
    XGetErrorDatabaseText(display, "XRequest", lookup.c_str(), "", name, sizeof name);
    text += " in request " + request;
    if (name[0] != '\0') text += std::string(" (") + name + ")";
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", error.resourceid);
    text += (error.error_code == BadValue ? ", value " : ", resource ") + std::string(id);
    return text;
}

// The one window named by a window-valued property; none when the window or the property is
// missing.
std::optional<Window> window_property(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Window> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
        value = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
}

}  // namespace

DisplayLossPlan::DisplayLossPlan(DisplayLossExit exit) : exit_(std::move(exit)) {
    for (std::string& piece : exit_.restart) argv_.push_back(piece.data());
    argv_.push_back(nullptr);
    pass_io_errors_to_exit_handlers();
    catch_crashes();
}

void DisplayLossPlan::run_before_leaving() const {
    if (!exit_.before_leaving) return;
    try {
        exit_.before_leaving();
    } catch (...) {
        // Leaving matters more than what could not be done first.
    }
}

void DisplayLossPlan::leave(const char* loss_text) const {
    say(exit_.line_prefix);
    say(loss_text);
    say("\n");
    if (!exit_.restart.empty() && (exit_.restart_when == nullptr || exit_.restart_when->load())) {
        // A crash handler runs with its signal blocked, and exec would hand that on.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv_[0], argv_.data(), environ);
        const int error = errno;
        char digits[21];
        say("restart failed: ");
        say(::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error");
        say(" (os error ");
        say(decimal(static_cast<unsigned long>(error), digits));
        say(")\n");
    }
    ::_exit(1);
}

FragileDisplayCalls::FragileDisplayCalls(const DisplayLossPlan& plan) : previous_(g_fragile.load()) {
    if (previous_ == nullptr) g_fragile_thread.store(::gettid());
    g_fragile.store(&plan);
}

FragileDisplayCalls::~FragileDisplayCalls() {
    g_fragile.store(previous_);
    if (previous_ == nullptr) g_fragile_thread.store(0);
}

void clear_dead_window_manager_mark() {
    pass_io_errors_to_exit_handlers();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;  // glfwInit will say why
    XSetIOErrorExitHandler(display, ignore_lost_connection, nullptr);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None) {
        XErrorHandler previous = XSetErrorHandler(ignore_x_error);  // a BadWindow is the answer sought
        XGrabServer(display);
        const Window root = DefaultRootWindow(display);
        if (std::optional<Window> named = window_property(display, root, check);
            named && !window_property(display, *named, check)) {
            XDeleteProperty(display, root, check);
        }
        XUngrabServer(display);
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    XCloseDisplay(display);
}

void watch_display_connection() {
    pass_io_errors_to_exit_handlers();
    if (Display* display = glfwGetX11Display()) {
        XSetIOErrorExitHandler(display, record_lost_connection, nullptr);
        g_watched_display = display;
        g_broken_text = lost_connection_text(DisplayString(display), EPIPE, false);
        g_display_fd.store(ConnectionNumber(display));
    }
}

bool display_connection_lost() {
    if (g_loss.lost) return true;
    Display* display = glfwGetX11Display();
    if (display == nullptr || !connection_hung_up(ConnectionNumber(display))) return false;
    g_loss.text = lost_connection_text(DisplayString(display), EPIPE, false);
    g_loss.lost = true;
    return true;
}

bool display_loss_recorded() { return g_loss.lost; }

std::string display_loss_text() { return g_loss.text; }

void forget_display_loss() {
    g_loss = {};
    g_watched_display = nullptr;
    g_x_errors.reset();
    g_display_fd.store(-1);
}

void record_x_errors() { XSetErrorHandler(record_x_error); }

std::optional<XErrors> take_x_errors() {
    std::optional<RecordedXErrors> errors = std::exchange(g_x_errors, std::nullopt);
    if (!errors) return std::nullopt;
    const XErrorEvent& first = errors->first;
    XErrors taken{{first.error_code, first.request_code, first.minor_code}, x_error_text(errors->display, first)};
    if (errors->more > 0) taken.text += " (and " + std::to_string(errors->more) + " more)";
    return taken;
}

void drop_x_errors() {
    if (g_watched_display != nullptr) XSync(g_watched_display, False);
    g_x_errors.reset();
}

bool window_exists(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    XErrorHandler previous = XSetErrorHandler(ignore_x_error);  // BadWindow is the answer sought
    XWindowAttributes attributes;
    const bool exists = XGetWindowAttributes(display, glfwGetX11Window(window), &attributes) != 0;
    XSync(display, False);
    XSetErrorHandler(previous);
    return exists;
}

bool window_viewable(GLFWwindow* window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(glfwGetX11Display(), glfwGetX11Window(window), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

namespace {

// A window manager runs when the window named by the root's _NET_SUPPORTING_WM_CHECK still
// names itself; one that died leaves the mark naming a window that is gone.
bool window_manager_running(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    XErrorHandler previous = XSetErrorHandler(ignore_x_error);  // the named window may be gone
    std::optional<Window> named = window_property(display, DefaultRootWindow(display), check);
    const bool running = named && window_property(display, *named, check) == named;
    XSync(display, False);
    XSetErrorHandler(previous);
    return running;
}

}  // namespace

void focus_window(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    if (window_manager_running(display)) {
        glfwFocusWindow(window);
        return;
    }
    if (!window_viewable(window)) return;  // focusing an unmapped window is an X error
    const Window id = glfwGetX11Window(window);
    XErrorHandler previous = XSetErrorHandler(ignore_x_error);  // it may go meanwhile
    XRaiseWindow(display, id);
    XSetInputFocus(display, id, RevertToParent, CurrentTime);
    XSync(display, False);
    XSetErrorHandler(previous);
}

void request_window_shown(GLFWwindow* window) {
    if (window_viewable(window)) return;
    Display* display = glfwGetX11Display();
    // With a window manager this is a map request that it answers when it can; the window
    // loop goes on meanwhile.
    XMapWindow(display, glfwGetX11Window(window));
    XFlush(display);
}

bool connection_hung_up(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

std::string lost_connection_text(const std::string& display_name, int error, bool bytes_left) {
    // A non-blocking read that found nothing after the server closed the connection fails
    // with EAGAIN, as does one on a connection that is merely idle; with the socket empty it
    // is the close.
    if (error == EPIPE || (error == EAGAIN && !bytes_left)) {
        return "X connection to " + display_name + " broken (explicit kill or server shutdown)";
    }
    return "X connection to " + display_name + " failed: " + os_error_text(error);
}

}  // namespace velmaron
