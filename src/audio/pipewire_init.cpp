#include "audio/pipewire_init.hpp"

#include <mutex>

namespace velmaron {

void ensure_pipewire_init() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

bool PipeWireConnection::open(Step* failed) {
    ensure_pipewire_init();
    loop_ = pw_main_loop_new(nullptr);
    if (loop_ == nullptr) {
        *failed = Step::MainLoop;
        return false;
    }
    context_ = pw_context_new(pw_main_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr) {
        *failed = Step::Context;
        return false;
    }
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
        *failed = Step::Connect;
        return false;
    }
    return true;
}

PipeWireConnection::~PipeWireConnection() {
    if (core_ != nullptr) pw_core_disconnect(core_);
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_main_loop_destroy(loop_);
}

}  // namespace velmaron
