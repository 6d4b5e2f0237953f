#include "ui/links.hpp"

#include "common/process.hpp"
#include "common/thread.hpp"

namespace velmaron {

void open_url(const std::string& url) {
    // xdg-open may stay until the browser it started ends, so the frame must not wait;
    // the thread waits instead and reaps it. A failure has nowhere to be shown: dropped.
    spawn_detached([url] { (void)run_direct({"xdg-open", url}); });
}

}  // namespace velmaron
