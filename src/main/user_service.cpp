#include "main/user_service.hpp"

#include "common/console.hpp"

#include <cstdlib>

namespace velmaron {

// Stop-gap until the user service is built.
void install_user_service(const Options&) {
    err_line("autostart: not built yet");
    std::exit(1);
}

void remove_user_service() {
    err_line("autostart: not built yet");
    std::exit(1);
}

}  // namespace velmaron
