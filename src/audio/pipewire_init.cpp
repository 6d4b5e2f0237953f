#include "audio/pipewire_init.hpp"

#include <mutex>

namespace velmaron {

void ensure_pipewire_init() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

bool PipeWireConnection::open(Step* failed, Scheduling scheduling) {
    ensure_pipewire_init();
    loop_ = pw_main_loop_new(nullptr);
    if (loop_ == nullptr) {
        *failed = Step::MainLoop;
        return false;
    }
    // client-rt.conf is client.conf plus the real-time module, which raises the data
    // thread's priority where the system allows it and is skipped quietly where it does not.
    pw_properties* props = scheduling == Scheduling::RealTime
                               ? pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr)
                               : nullptr;
    context_ = pw_context_new(pw_main_loop_get_loop(loop_), props, 0);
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
