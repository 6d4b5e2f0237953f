#include "ui/frame_actions.hpp"

#include "common/process.hpp"
#include "common/thread.hpp"
#include "desktop/desktop_files.hpp"

namespace velmaron {

void open_url(const std::string& url) {
    // xdg-open may stay until the browser it started ends, so the frame must not wait;
    // the thread waits instead and reaps it. A failure has nowhere to be shown: dropped.
    spawn_detached([url] { (void)run_direct({"xdg-open", url}); });
}

void carry_out(const PageRequests& requests, AppState& app, const FrameActions& actions) {
    if (requests.quit) {
        app.shared->quit_requested = true;
        actions.close_window();
    }
    if (requests.take_over) app.autostart = take_over_background_service(*app.shared, actions.replace_process);
    if (requests.set_autostart) {
        const Status result = set_autostart(*requests.set_autostart);
        // Whatever happened, the box shows what is really in place.
        app.autostart = autostart_enabled();
        if (result) app.autostart_error.reset();
        else app.autostart_error = result.error_text();
    }
    if (requests.open_url) actions.open_url(*requests.open_url);
}

}  // namespace velmaron
