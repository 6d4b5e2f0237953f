#pragma once
// What the page asks of the world outside the window object in one frame. The page only asks;
// the frame loop carries the requests out once the page is drawn (ui/frame_actions.hpp).

#include <optional>
#include <string>

namespace velmaron {

struct PageRequests {
    bool quit = false;                    // "Quit Velmaron": close the window, then end
    bool take_over = false;               // "Use this window instead"
    std::optional<bool> set_autostart;    // the sign-in checkbox was clicked to this value
    std::optional<std::string> open_url;  // a link was clicked: its address, for the browser
};

}  // namespace velmaron
