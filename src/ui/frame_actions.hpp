#pragma once
// What the frame loop does outside the window object for the page: the page only asks
// (PageRequests), and the frame carries the requests out once the page is drawn, through the
// window's actions: the program's are the real ones, tests give stand-ins that record.

#include "desktop/takeover.hpp"
#include "ui/page/app_state.hpp"
#include "ui/page/page_requests.hpp"

#include <functional>
#include <string>

namespace velmaron {

struct FrameActions {
    std::function<void()> close_window;  // after this frame
    std::function<void(const std::string& url)> open_url;
    ProcessReplacer replace_process = replace_process_image;
};

// Hands the address to the user's default web browser (`xdg-open URL`) without waiting for
// it; the child is reaped on a thread of its own, so none is left behind as a zombie.
void open_url(const std::string& url);

// In this order: a quit sets quit_requested and closes the window (the window loop then saves
// and ends the process); a takeover stops the background service and runs the program afresh,
// and when it comes back (the restart failed) the sign-in checkbox shows the state read
// afresh; a click on the sign-in checkbox switches sign-in start, and the box then shows what
// is really in place, with the error of a failed switch under it; a link's address goes to
// the browser. The takeover and the checkbox run systemctl: the frame waits for it.
void carry_out(const PageRequests& requests, AppState& app, const FrameActions& actions);

}  // namespace velmaron
