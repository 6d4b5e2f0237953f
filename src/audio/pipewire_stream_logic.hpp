#pragma once
// The parts of the PipeWire publisher that need no daemon: the node properties, the one
// audio format the stream offers, the block fill of the process callback and the text of a
// stream state. The callbacks in pipewire_source.cpp are thin adapters around these, so the
// real-time rules can be checked with fake buffers.

#include "audio/playback_state.hpp"
#include "common/result.hpp"
#include "jitter/jitter_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <pipewire/stream.h>

namespace velmaron {

struct SourceConfig;

// The library's own word for a constructor that returned null.
inline constexpr const char* kCreationFailed = "Creation failed";

// One channel of the source's layout: its SPA position and the name PipeWire gives it.
struct ChannelPosition {
    uint32_t id;
    const char* name;
};

// The layout for 1 channel (MONO) or 2 (FL, FR); empty for any other count.
std::span<const ChannelPosition> channel_positions(size_t channels);

// The node properties, in the order they are set on the new property set.
std::vector<std::pair<std::string, std::string>> node_properties(const SourceConfig& config);

// The EnumFormat object (F32LE, 48000 Hz, `channels` channels at the positions of
// channel_positions), serialized as one POD. The error is the serializer's text.
Result<std::vector<uint8_t>> build_enum_format(size_t channels);

// True when the bytes hold one complete POD: the 8-byte header plus its body, the body
// size rounded up to a multiple of 8.
bool holds_complete_pod(std::span<const uint8_t> bytes);

// Everything the process callback keeps between calls. Only the data thread touches it.
struct ProcessState {
    std::vector<float> scratch;  // grows to the largest block seen, never shrinks
    std::shared_ptr<JitterBuffer> jitter;
    std::shared_ptr<PlaybackState> playback;
    size_t stride = 4;  // bytes per frame: 4 x channels
    size_t channels = 1;
};

ProcessState new_process_state(std::shared_ptr<JitterBuffer> jitter,
                               std::shared_ptr<PlaybackState> playback, size_t channels);

// What the fill needs from data plane 0 of a dequeued buffer.
struct PlaneView {
    void* data = nullptr;    // mapped memory; may be null
    uint32_t maxsize = 0;    // bytes available at data
    uint64_t requested = 0;  // frames PipeWire asks for; 0 = as many as fit
};

// What the fill wants written into the plane's chunk.
struct ChunkFill {
    uint32_t offset = 0;
    int32_t stride = 0;
    uint32_t size = 0;
};

// Frames for one block: as many whole frames as fit, capped by the request when there is one.
size_t block_frames(uint32_t maxsize, size_t stride, uint64_t requested);

// The whole per-block rule: takes a block from the jitter buffer, writes it interleaved to
// every channel, counts the frames played and returns the chunk. A null data pointer takes
// nothing and gives an empty chunk. Allocates only when scratch must grow.
ChunkFill fill_plane(ProcessState& state, const PlaneView& plane);

// "Paused", "Streaming", ... ; the error state as Error("message") with the message's
// double quotes, backslashes and control characters escaped by a backslash.
std::string stream_state_text(enum pw_stream_state state, const char* error);

// Once the stream runs, falling back to Unconnected (the server went away, or the node was
// destroyed) or into the error state leaves no source, and nothing brings it back: the
// publisher ends with this text. None for every other state.
std::optional<std::string> stream_loss_text(enum pw_stream_state state, const char* error);
// An error on the core object with EPIPE is the lost server connection: the text the
// publisher ends with. None for errors of other objects, which the stream reports itself.
std::optional<std::string> core_loss_text(uint32_t id, int res, const char* message);
std::string escape_error_message(const char* message);

}  // namespace velmaron
