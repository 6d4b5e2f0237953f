/*
 * The new thread owns the body; only a failure to start it is caught here, not an exception the
 * body throws.
 */
#include "common/thread.hpp"

#include "common/console.hpp"
#include "common/exit.hpp"
#include "common/result.hpp"

#include <system_error>
#include <thread>

namespace velmaron {

void spawn_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        err_line("failed to spawn thread: {}", os_error_text(e.code().value()));
        end_process(1);
    }
}

}  // namespace velmaron
