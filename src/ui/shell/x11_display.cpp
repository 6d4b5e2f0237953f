#include "ui/shell/x11_display.hpp"

#include "common/result.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <optional>
#include <unistd.h>
#include <utility>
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

// Set while a DisplaySetupGuard lives.
LeaveOnSetupLoss* g_leave_on_setup_loss = nullptr;

std::string loss_text_of(Display* display, int error) {
    // A server that has gone is "broken", whatever the failed call left in errno (during
    // set-up that may be anything the libraries met before).
    if (connection_hung_up(ConnectionNumber(display))) return lost_connection_text(DisplayString(display), EPIPE, false);
    int readable = 0;
    ::ioctl(ConnectionNumber(display), FIONREAD, &readable);
    return lost_connection_text(DisplayString(display), error, readable > 0);
}

// Xlib calls this first on any lost connection, before the display's exit handler; its
// default prints and ends the process. During set-up nothing may return into the libraries
// (see LeaveOnSetupLoss), and GLFW's display has no exit handler of ours yet while glfwInit
// runs, so the way out is taken here. Otherwise the exit handler below decides what happens,
// and this one only returns (leaving errno as the failed read or write set it).
int pass_io_error_on(Display* display) {
    if (g_leave_on_setup_loss != nullptr) {
        const std::string text = loss_text_of(display, errno);
        if (*g_leave_on_setup_loss) (*g_leave_on_setup_loss)(text);
        ::_exit(1);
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

DisplaySetupGuard::DisplaySetupGuard(LeaveOnSetupLoss leave) {
    pass_io_errors_to_exit_handlers();
    g_leave_on_setup_loss = new LeaveOnSetupLoss(std::move(leave));
}

void DisplaySetupGuard::release() {
    if (!active_) return;
    active_ = false;
    delete std::exchange(g_leave_on_setup_loss, nullptr);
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
    if (Display* display = glfwGetX11Display()) XSetIOErrorExitHandler(display, record_lost_connection, nullptr);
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

void forget_display_loss() { g_loss = {}; }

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
