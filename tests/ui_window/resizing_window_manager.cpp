/*
 * Plays a window manager on an X display that gives windows a size of the test's choosing, at a
 * chosen moment around their mapping. The constructor claims the root window's redirected requests
 * and starts a thread, which alone uses that connection until the destructor has joined it. The
 * test's side shares only the answer and the stop flag with the thread, both under the mutex, and
 * a pipe wakes the thread to stop. Asking a window to close goes over a short-lived connection of
 * its own.
 */
#include "ui_window/resizing_window_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velmaron::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What "a few frames later" is: the window asks for a frame every 50 ms.
constexpr auto kFramesLater = 150ms;

// Errors on the window manager's own connection are answers, not faults: a window may go
// before its request is carried out, and a second window manager is refused with BadAccess.
// Errors on any other connection of the process keep the handler they had.
Display* g_manager_display = nullptr;
bool g_refused = false;
// Xlib has one error handler for the whole process, so these variables serve one manager at a
// time.
XErrorHandler g_previous_handler = nullptr;

// Returning is enough to carry on after an error, where Xlib's default handler would end the
// process.
int on_manager_error(Display* display, XErrorEvent* error) {
    if (display != g_manager_display) return g_previous_handler ? g_previous_handler(display, error) : 0;
    if (error->error_code == BadAccess) g_refused = true;
    return 0;
}

}  // namespace

// Filled by the constructor before the thread starts, and its display is closed only after the
// thread has ended.
struct ResizingWindowManager::Connection {
    Display* display = nullptr;
    Window root = 0;
    Atom frame_extents = 0;
};

ResizingWindowManager::ResizingWindowManager(const std::string& display) : display_name_(display) {
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(display.c_str());
    if (connection->display == nullptr) throw std::runtime_error("window manager: cannot open display " + display);
    Display* dpy = connection->display;
    g_manager_display = dpy;
    g_refused = false;
    g_previous_handler = XSetErrorHandler(on_manager_error);
    connection->root = DefaultRootWindow(dpy);
    connection->frame_extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
    // The server lets only one client select SubstructureRedirectMask on a root window; that is
    // what makes this client the window manager.
    XSelectInput(dpy, connection->root, SubstructureRedirectMask | SubstructureNotifyMask);
    // Errors arrive asynchronously, so g_refused means nothing until this round trip has brought
    // in the server's reply.
    XSync(dpy, False);
    if (g_refused) {
        XCloseDisplay(dpy);
        XSetErrorHandler(g_previous_handler);
        g_manager_display = nullptr;
        throw std::runtime_error("window manager: another one runs on " + display);
    }
    if (::pipe(wake_) != 0) throw std::runtime_error("window manager: pipe");
    // Must come before the thread starts, since run() reads connection_ at once; the pipe must be
    // open by then too.
    connection_ = std::move(connection);
    thread_ = std::thread([this] { run(); });
}

ResizingWindowManager::~ResizingWindowManager() {
    {
        std::lock_guard lock(mu_);
        // Set before the byte is written, so the thread finds it on waking. If the thread has just
        // passed its check, the byte waiting in the pipe ends its next poll at once.
        stopping_ = true;
    }
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    // Only after the join, as the thread uses the display until it returns.
    XCloseDisplay(connection_->display);
    XSetErrorHandler(g_previous_handler);
    g_manager_display = nullptr;
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Holds for windows that ask to be mapped from now on; run() copies the answer at that moment, so
// earlier windows keep theirs.
void ResizingWindowManager::answer(Answer answer) {
    std::lock_guard lock(mu_);
    answer_ = answer;
}

// Sends the polite close request, which the window's own program carries out. Errors on this
// connection go to the handler that stood before the manager's.
void ResizingWindowManager::close(const std::string& id) const {
    Display* dpy = XOpenDisplay(display_name_.c_str());
    if (dpy == nullptr) return;
    // Base 0 takes both notations: "0x400001" and "4194305" are the same window.
    const Window window = std::stoul(id, nullptr, 0);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

void ResizingWindowManager::run() {
    Display* dpy = connection_->display;
    std::map<Window, Answer> managed;  // the size each mapped window keeps
    struct Due {
        Window window;
        Clock::time_point at;
    };
    std::vector<Due> due;

    // The window must already be in managed, or the lookup would add an entry for it.
    const auto give_size = [&](Window window) {
        const Answer& a = managed[window];
        XResizeWindow(dpy, window, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
    };

    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
        }
        // Empties the queue before sleeping: events Xlib has already read from the socket would
        // not wake poll.
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == MapRequest) {
                const Window window = event.xmaprequest.window;
                Answer a;
                {
                    std::lock_guard lock(mu_);
                    a = answer_;
                }
                // Stored before any mapping or resizing, as give_size and later configure requests
                // read the size from here.
                managed[window] = a;
                // Managed from now on, with a frame of no width.
                const long extents[4] = {0, 0, 0, 0};
                // Xlib takes format 32 data as an array of long, whatever the width of long; the 4
                // counts elements.
                XChangeProperty(dpy, window, connection_->frame_extents, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(extents), 4);
                // Each case maps the window, because a redirected map request has no effect until
                // the manager carries it out.
                switch (a.moment) {
                case Moment::Never: XMapWindow(dpy, window); break;
                case Moment::BeforeMapping:
                    give_size(window);
                    XMapWindow(dpy, window);
                    break;
                case Moment::AfterMapping:
                    XMapWindow(dpy, window);
                    give_size(window);
                    break;
                case Moment::FramesLater:
                    XMapWindow(dpy, window);
                    due.push_back({window, Clock::now() + kFramesLater});
                    break;
                }
            } else if (event.type == ConfigureRequest) {
                const XConfigureRequestEvent& request = event.xconfigurerequest;
                XWindowChanges changes{};
                changes.x = request.x, changes.y = request.y;
                changes.width = request.width, changes.height = request.height;
                changes.border_width = request.border_width;
                changes.sibling = request.above, changes.stack_mode = request.detail;
                unsigned long mask = request.value_mask;
                // A managed window cannot change its size: with an answer of 500x400, a request
                // for 800x600 still gives 500x400. The mask bits enforce the size even when the
                // request only moves the window.
                if (auto it = managed.find(request.window); it != managed.end() && it->second.moment != Moment::Never) {
                    changes.width = it->second.width, changes.height = it->second.height;
                    mask |= CWWidth | CWHeight;
                }
                XConfigureWindow(dpy, request.window, static_cast<unsigned>(mask), &changes);
            } else if (event.type == DestroyNotify) {
                // Both lists forget the window together, so no delayed resize is left for a window
                // without an entry.
                managed.erase(event.xdestroywindow.window);
                std::erase_if(due, [&](const Due& d) { return d.window == event.xdestroywindow.window; });
            }
        }
        // One reading serves the resizing, the erasing and the timeout, so no entry can be dropped
        // without having been resized.
        const Clock::time_point now = Clock::now();
        for (const Due& d : due) {
            if (d.at <= now) give_size(d.window);
        }
        std::erase_if(due, [&](const Due& d) { return d.at <= now; });
        // poll does not send Xlib's buffered requests; without this a delayed resize could sit
        // there until the next event.
        XFlush(dpy);

        int timeout_ms = -1;
        for (const Due& d : due) {
            // Rounded up so that poll does not wake just before the time: 149.2 ms left becomes
            // 150. With nothing due the timeout stays -1, and only an event or the pipe wakes the
            // thread.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(d.at - now).count();
            timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
        }
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, timeout_ms);
    }
}

}  // namespace velmaron::testing
