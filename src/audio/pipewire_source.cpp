#include "audio/pipewire_source.hpp"

#include "audio/pipewire_init.hpp"
#include "audio/pipewire_stream_logic.hpp"
#include "common/console.hpp"

#include <fmt/format.h>
#include <pipewire/pipewire.h>

#include <optional>
#include <string>
#include <utility>

namespace velmaron {
namespace {

// The stream listener: the process state for the data thread, plus what the state
// callback on the main-loop thread keeps. Neither side touches the other's fields.
// Main-loop thread: why the source is gone, once it is. A source that is gone does not
// come back by itself, so the loop is quit and the caller reports the reason (and a
// supervisor can start the receiver again). The first reason counts.
struct SourceLoss {
    pw_main_loop* loop = nullptr;
    std::optional<std::string> why;
    spa_hook core_hook{};
    bool hooked = false;

    void end(std::string reason) {
        if (why) return;
        why = std::move(reason);
        pw_main_loop_quit(loop);
    }
};

struct StreamListener {
    pw_stream* stream = nullptr;
    ProcessState process;
    std::string last_error;  // main-loop thread: the message of the last error state
    SourceLoss* loss = nullptr;
    spa_hook hook{};
};

// Runs on PipeWire's real-time data thread: no blocking beyond the jitter buffer's short
// lock, no I/O, no allocation once scratch has reached the block size.
void on_stream_process(void* data) {
    auto* listener = static_cast<StreamListener*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(listener->stream);
    if (buffer == nullptr) return;
    spa_buffer* spa = buffer->buffer;
    if (spa == nullptr || spa->n_datas == 0 || spa->datas == nullptr || spa->datas[0].chunk == nullptr) {
        pw_stream_queue_buffer(listener->stream, buffer);
        return;
    }
    spa_data& plane = spa->datas[0];
    const ChunkFill chunk =
        fill_plane(listener->process, PlaneView{plane.data, plane.maxsize, buffer->requested});
    plane.chunk->offset = chunk.offset;
    plane.chunk->stride = chunk.stride;
    plane.chunk->size = chunk.size;
    pw_stream_queue_buffer(listener->stream, buffer);
}

void on_stream_state_changed(void* data, enum pw_stream_state old, enum pw_stream_state state,
                             const char* error) {
    auto* listener = static_cast<StreamListener*>(data);
    // The library hands over the message only with the change into the error state; keep
    // it so that the change out of that state shows the same text.
    const std::string old_text = stream_state_text(old, listener->last_error.c_str());
    if (state == PW_STREAM_STATE_ERROR) listener->last_error = error != nullptr ? error : "";
    err_line("[pipewire] {} → {}", old_text, stream_state_text(state, error));
    if (auto why = stream_loss_text(state, error)) listener->loss->end(std::move(*why));
}

void on_core_error(void* data, uint32_t id, int seq, int res, const char* message) {
    (void)seq;
    if (auto why = core_loss_text(id, res, message)) static_cast<SourceLoss*>(data)->end(std::move(*why));
}

pw_stream_events make_stream_events() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_stream_state_changed;
    events.process = on_stream_process;
    return events;
}

const pw_stream_events kStreamEvents = make_stream_events();

pw_core_events make_core_events() {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = on_core_error;
    return events;
}

const pw_core_events kCoreEvents = make_core_events();

// Owns what has been made so far and releases it in reverse order of creation, on every
// return path: listener (and with it the process state), stream, then the connection
// (core, context, loop).
struct PipeWireObjects {
    PipeWireConnection connection;
    pw_stream* stream = nullptr;
    std::unique_ptr<StreamListener> listener;
    SourceLoss loss;

    PipeWireObjects() = default;
    PipeWireObjects(const PipeWireObjects&) = delete;
    PipeWireObjects& operator=(const PipeWireObjects&) = delete;

    ~PipeWireObjects() {
        if (loss.hooked) spa_hook_remove(&loss.core_hook);
        if (listener) {
            spa_hook_remove(&listener->hook);
            listener.reset();
        }
        if (stream != nullptr) pw_stream_destroy(stream);
    }
};

}  // namespace

Status run_pipewire_source(const SourceConfig& config, std::shared_ptr<JitterBuffer> jitter,
                           std::shared_ptr<PlaybackState> playback) {
    PipeWireObjects pw;
    PipeWireConnection::Step failed{};
    if (!pw.connection.open(&failed, PipeWireConnection::Scheduling::RealTime)) {
        switch (failed) {
            case PipeWireConnection::Step::MainLoop:
                return Error{fmt::format("main loop: {}", kCreationFailed)};
            case PipeWireConnection::Step::Context:
                return Error{fmt::format("context: {}", kCreationFailed)};
            case PipeWireConnection::Step::Connect:
                break;
        }
        return Error{fmt::format(
            "cannot connect to PipeWire ({}) — is `systemctl --user status pipewire` running?",
            kCreationFailed)};
    }

    // Listening on the core before the stream exists: when the server goes away, the
    // reason is the lost connection rather than the stream's view of it.
    pw.loss.loop = pw.connection.loop();
    pw_core_add_listener(pw.connection.core(), &pw.loss.core_hook, &kCoreEvents, &pw.loss);
    pw.loss.hooked = true;

    pw_properties* props = pw_properties_new(nullptr, nullptr);
    for (const auto& [key, value] : node_properties(config)) {
        pw_properties_set(props, key.c_str(), value.c_str());
    }
    // The stream takes the property set over, also when it cannot be created.
    pw.stream = pw_stream_new(pw.connection.core(), config.name.c_str(), props);
    if (pw.stream == nullptr) return Error{fmt::format("create stream: {}", kCreationFailed)};

    pw.listener = std::make_unique<StreamListener>();
    pw.listener->stream = pw.stream;
    pw.listener->process = new_process_state(std::move(jitter), std::move(playback), config.channels);
    pw.listener->loss = &pw.loss;
    pw_stream_add_listener(pw.stream, &pw.listener->hook, &kStreamEvents, pw.listener.get());

    auto format = build_enum_format(config.channels);
    if (!format) return Error{fmt::format("serialize format pod: {}", format.error_text())};
    if (!holds_complete_pod(format.value())) return Error{"bad format pod"};
    const spa_pod* params[1] = {reinterpret_cast<const spa_pod*>(format.value().data())};

    // No autoconnect: the node is a source that applications pick, not a stream that the
    // session manager should link somewhere by itself.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    const int r = pw_stream_connect(pw.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
    if (r < 0) return Error{fmt::format("connect stream: {}", os_error_text(-r))};

    pw_main_loop_run(pw.connection.loop());
    if (pw.loss.why) return Error{*pw.loss.why};
    return {};
}

}  // namespace velmaron
