#pragma once
// libpipewire must be initialised once per process before any other call into it. The
// publisher and the doctor's connection test both go through here, in whichever order
// they run, and both open the daemon connection the same way.

#include <pipewire/pipewire.h>

namespace velmaron {

// Calls pw_init(nullptr, nullptr) the first time; later calls (from any thread) do nothing.
void ensure_pipewire_init();

// A main loop, a context on it and the context's connection to the daemon, made in that
// order and released in the reverse order (whatever was made) when dropped.
class PipeWireConnection {
public:
    enum class Step { MainLoop, Context, Connect };

    PipeWireConnection() = default;
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;
    ~PipeWireConnection();

    // How the context schedules its data thread. A published source must keep up with every
    // graph cycle even on a busy machine, so it asks for real-time priority the way
    // PipeWire's own recorders do; a short-lived query needs none.
    enum class Scheduling { Normal, RealTime };

    // Initialises the library and makes the three objects; on failure the step whose call
    // returned no object, and the later steps are not tried.
    bool open(Step* failed, Scheduling scheduling = Scheduling::Normal);

    pw_main_loop* loop() const { return loop_; }
    pw_core* core() const { return core_; }

private:
    pw_main_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
};

}  // namespace velmaron
