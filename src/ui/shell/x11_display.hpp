#pragma once
// What the window needs of X11 under GLFW, kept in one place so that Xlib's headers (and
// their macros) stay out of the rest of the program:
// - noticing that the connection to the X server is gone. Xlib's own handling of a lost
//   connection ends the process, which would take the receiver, the PipeWire source and
//   the tray with it; here the loss is only recorded, and the window loop tears the window
//   and GLFW down and goes on.
// - noticing a protocol error on it. Xlib's default handler for those ends the process too,
//   for what is at worst a window to be drawn again or one that has gone; here the error is
//   recorded, and the window loop says so and goes on.
// - showing the window without waiting for the window manager. GLFW waits for the window
//   to become visible by polling the connection while other events sit in Xlib's queue,
//   which spins at full speed for as long as the window manager does not map the window.

#include "ui/shell/shell.hpp"

#include <optional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace velmaron {

// Call before every glfwInit. A window manager that died (killed, crashed) leaves its
// _NET_SUPPORTING_WM_CHECK mark on the root window, naming a window that is gone. GLFW
// 3.3.8 reads that window's mark with its X error handler grabbed and, when the read
// fails, returns without letting the handler go; its next window creation then aborts the
// whole process on an assertion. The dead mark is removed first (no window manager runs, as
// far as anyone can tell), under a server grab so that a window manager starting meanwhile
// keeps its fresh one.
void clear_dead_window_manager_mark();

// Call after every successful glfwInit: makes a lost connection on GLFW's display a
// recorded fact instead of the end of the process.
void watch_display_connection();

// A DisplayLossExit made ready before any call it guards: the strings and the argument
// vector are built here, so that the way out itself, taken from a crash handler, allocates
// nothing. It must outlive every FragileDisplayCalls made from it.
class DisplayLossPlan {
public:
    explicit DisplayLossPlan(DisplayLossExit exit);
    DisplayLossPlan(const DisplayLossPlan&) = delete;
    DisplayLossPlan& operator=(const DisplayLossPlan&) = delete;

    // The line, then the restart or the end; only async-signal-safe calls.
    [[noreturn]] void leave(const char* loss_text) const;
    void run_before_leaving() const;

private:
    DisplayLossExit exit_;
    std::vector<char*> argv_;
};

// While one lives, the thread is inside calls that cannot survive a lost display (see
// DisplayLossExit): a loss that Xlib reports, or a crash on this thread while GLFW's
// connection is found closed, takes the plan's way out instead of going back into the
// library. A crash with the connection alive, or on any other thread, is left to the action
// it would have had. Scopes nest; one thread only (the one that talks to the display).
class FragileDisplayCalls {
public:
    explicit FragileDisplayCalls(const DisplayLossPlan& plan);
    ~FragileDisplayCalls();
    FragileDisplayCalls(const FragileDisplayCalls&) = delete;
    FragileDisplayCalls& operator=(const FragileDisplayCalls&) = delete;

private:
    const DisplayLossPlan* previous_;
};

// True once the connection of GLFW's display is gone: Xlib met an I/O error on it, or the
// server has closed its end (noticed even while nothing reads from the connection, as
// when the server was restarted while the window was closed). Only while GLFW is up.
bool display_connection_lost();

// True once a loss has been recorded, without asking the system: for the frame loop, which
// must not go back into Xlib once it knows.
bool display_loss_recorded();

// The text of the loss, for the could-not-open line.
std::string display_loss_text();

// Forgets the loss, and the connection with its errors, once GLFW (and with it the dead
// connection) has been terminated.
void forget_display_loss();

// From now on a protocol error on GLFW's display connection (see watch_display_connection)
// is recorded instead of ending the process. The handler is the process's one: GLFW, Mesa
// and the scopes of our own that expect an error set theirs around a few calls and put back
// the one they found, so call this after glfwInit, which started without it.
void record_x_errors();

// What went wrong in which request, without the value or resource it went wrong with.
struct XErrorKind {
    int error_code = 0, request_code = 0, minor_code = 0;
    bool operator==(const XErrorKind&) const = default;
};
// The errors recorded since the last call: the first one's kind, and one text of the first
// error as Xlib names it (what went wrong, the request, its value or resource) and of how many
// followed it. None when there were none.
struct XErrors {
    XErrorKind kind;
    std::string text;
};
std::optional<XErrors> take_x_errors();

// Waits until the server has answered every request sent so far, and forgets the errors
// they met.
void drop_x_errors();

// True while the X window still exists: a window that another client destroyed is gone, and
// every request on it fails.
bool window_exists(GLFWwindow* window);

// Asks for the window to be mapped unless it is viewable already: a first showing, a
// minimised window, or a window whose map request a stalled or replaced window manager
// never answered. Never waits for the window manager.
void request_window_shown(GLFWwindow* window);

// True when the window is mapped and viewable.
bool window_viewable(GLFWwindow* window);

// Gives the window the input focus: through the window manager while one runs, else
// directly (raised and focused, as a window manager would), since GLFW's request would go to
// a window manager that is gone. A window that is not viewable is left to the window
// manager's answer to its map request.
void focus_window(GLFWwindow* window);

// True when the far end of a connected socket has gone (closed, shut down or reset):
// whatever is still buffered, nothing more will come. False while it is open.
bool connection_hung_up(int fd);

// The text of a lost connection to the display: a server that closed the connection
// (EPIPE, or a read that found nothing more) is "broken"; anything else names the error.
std::string lost_connection_text(const std::string& display_name, int error, bool bytes_left);

}  // namespace velmaron
