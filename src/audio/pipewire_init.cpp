#include "audio/pipewire_init.hpp"

#include <mutex>

#include <pipewire/pipewire.h>

namespace velmaron {

void ensure_pipewire_init() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace velmaron
