/*
 * Turns a channel count and two names into what a PipeWire stream is set up with, fills its
 * buffers with audio, and words its states and losses. channel_positions is the common source of
 * the layout: node_properties takes the names from it and build_enum_format the ids, so both
 * describe the same channels. For playback, new_process_state fixes the stride and channel count,
 * and fill_plane then moves one mono block per call from the jitter buffer through scratch into
 * the interleaved output. What lasts between blocks lives in the ProcessState the caller passes
 * in.
 */
#include "audio/pipewire_stream_logic.hpp"

#include "audio/pipewire_source.hpp"
#include "common/product.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pipewire/keys.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

namespace velmaron {

std::span<const ChannelPosition> channel_positions(size_t channels) {
    // Static storage keeps the returned span valid after the call.
    static constexpr ChannelPosition kMono[] = {{SPA_AUDIO_CHANNEL_MONO, "MONO"}};
    static constexpr ChannelPosition kStereo[] = {{SPA_AUDIO_CHANNEL_FL, "FL"}, {SPA_AUDIO_CHANNEL_FR, "FR"}};
    if (channels == 1) return kMono;
    if (channels == 2) return kStereo;
    return {};
}

std::vector<std::pair<std::string, std::string>> node_properties(const SourceConfig& config) {
    std::vector<std::string> names;
    for (const ChannelPosition& position : channel_positions(config.channels)) names.emplace_back(position.name);
    return {
        {"media.type", "Audio"},
        {"media.class", "Audio/Source"},
        {"media.role", "Communication"},
        {"node.name", config.node_name},
        {"node.description", config.name},
        {"node.nick", config.name},
        {"node.virtual", "true"},
        {"node.latency", fmt::format("{}/{}", kBlockFrames, kSampleRate)},
        // The channel layout from the start: the node's converter sizes its volumes by
        // audio.position, so mixers read the source at 100 % before anything has recorded
        // (without it the volume list stays empty, shown as 0 %, until a format is agreed).
        {"audio.channels", std::to_string(config.channels)},
        {"audio.position", fmt::format("{}", fmt::join(names, ","))},
        // PipeWire's own key, so that native tools see the icon too; the PulseAudio server
        // presents it to its clients as device.icon_name.
        {PW_KEY_DEVICE_ICON_NAME, "audio-input-microphone"},
    };
}

Result<std::vector<uint8_t>> build_enum_format(size_t channels) {
    const std::span<const ChannelPosition> positions = channel_positions(channels);
    if (positions.empty()) return Error{fmt::format("no channel positions for {} channels", channels)};
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32_LE;
    info.rate = kSampleRate;
    for (size_t i = 0; i < positions.size(); ++i) info.position[i] = positions[i].id;
    info.channels = static_cast<uint32_t>(channels);

    // Room for the fixed object several times over; the builder reports an overflow by
    // running its offset past the end rather than writing there.
    std::array<uint8_t, 1024> buffer{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<uint32_t>(buffer.size()));
    // Properties go in as mediaType, mediaSubtype, format, rate, channels, position, each
    // with flags 0 and a fixed value.
    const spa_pod* pod = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
    // Tested before the null check, so that an overflow is reported with both sizes rather than as
    // a missing object.
    if (builder.state.offset > buffer.size()) {
        return Error{fmt::format("needs {} bytes, the buffer holds {}", builder.state.offset, buffer.size())};
    }
    if (pod == nullptr) return Error{"the builder returned no object"};
    // The pod points into the local buffer, so the bytes written are copied out; the unused rest
    // of the 1024 is left behind.
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + builder.state.offset);
}

bool holds_complete_pod(std::span<const uint8_t> bytes) {
    if (bytes.size() < sizeof(spa_pod)) return false;
    spa_pod header;
    // Copied out because the bytes may not be aligned for a spa_pod.
    std::memcpy(&header, bytes.data(), sizeof header);
    // Widened to 64 bits first, so that a size near the 32-bit limit cannot wrap to a small one. A
    // body of 20 bytes rounds up to 24 and needs 32 with the header.
    const uint64_t body = (static_cast<uint64_t>(header.size) + 7) / 8 * 8;
    return body + sizeof(spa_pod) <= bytes.size();
}

ProcessState new_process_state(std::shared_ptr<JitterBuffer> jitter,
                               std::shared_ptr<PlaybackState> playback, size_t channels) {
    ProcessState state;
    state.jitter = std::move(jitter);
    state.playback = std::move(playback);
    state.stride = 4 * channels;
    state.channels = channels;
    return state;
}

// The division drops a partial frame: 4100 bytes at stride 8 hold 512 frames. A request of 480
// then gives 480, one of 1000 gives 512. The stride must not be 0.
size_t block_frames(uint32_t maxsize, size_t stride, uint64_t requested) {
    const size_t fit = maxsize / stride;
    if (requested == 0) return fit;
    return static_cast<size_t>(std::min<uint64_t>(requested, fit));
}

ChunkFill fill_plane(ProcessState& state, const PlaneView& plane) {
    const auto stride = static_cast<int32_t>(state.stride);
    // Returns before read_block, so no audio is taken from the jitter buffer and the frame count
    // stays put.
    if (plane.data == nullptr) return ChunkFill{0, stride, 0};

    const size_t frames = block_frames(plane.maxsize, state.stride, plane.requested);
    if (state.scratch.size() < frames) state.scratch.resize(frames, 0.0f);
    // Limited to this block's frames, since scratch may still be longer from a larger block.
    const std::span<float> block(state.scratch.data(), frames);
    state.jitter->read_block(block);

    auto* out = static_cast<float*>(plane.data);
    if (state.channels == 1) {
        std::memcpy(out, block.data(), frames * sizeof(float));
    } else {
        // Each mono sample is repeated across its frame: in stereo, block[3] goes to out[6] and
        // out[7].
        for (size_t i = 0; i < frames; ++i) {
            for (size_t c = 0; c < state.channels; ++c) out[i * state.channels + c] = block[i];
        }
    }
    // Relaxed is enough: the counter publishes no other data.
    state.playback->frames_played.fetch_add(frames, std::memory_order_relaxed);
    // The chunk size is in bytes: 480 stereo frames at stride 8 make 3840.
    return ChunkFill{0, stride, static_cast<uint32_t>(frames * state.stride)};
}

std::string escape_error_message(const char* message) {
    std::string out;
    if (message == nullptr) return out;
    // Read as unsigned, because plain char may be signed and bytes from 0x80 up would then compare
    // as below 0x20.
    const auto* p = reinterpret_cast<const unsigned char*>(message);
    for (; *p != 0; ++p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f) {
            // A C1 control character, U+0080 to U+009F, in its UTF-8 form.
            out += fmt::format("\\u{{{:x}}}", p[1]);
            ++p;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string stream_state_text(enum pw_stream_state state, const char* error) {
    switch (state) {
    case PW_STREAM_STATE_UNCONNECTED: return "Unconnected";
    case PW_STREAM_STATE_CONNECTING: return "Connecting";
    case PW_STREAM_STATE_PAUSED: return "Paused";
    case PW_STREAM_STATE_STREAMING: return "Streaming";
    case PW_STREAM_STATE_ERROR: return fmt::format("Error(\"{}\")", escape_error_message(error));
    }
    // Reached only by a value outside the cases above, shown as its number.
    return fmt::format("Unknown({})", static_cast<int>(state));
}

std::optional<std::string> stream_loss_text(enum pw_stream_state state, const char* error) {
    // The state alone decides, with no memory of earlier ones, so the caller must ask only once
    // the stream has run: a stream not yet connected is Unconnected too.
    if (state == PW_STREAM_STATE_UNCONNECTED) {
        if (error == nullptr || *error == 0) return std::string("the PipeWire source was disconnected");
        return fmt::format("the PipeWire source was disconnected ({})", error);
    }
    if (state == PW_STREAM_STATE_ERROR) {
        return fmt::format("the PipeWire source failed: {}", error != nullptr && *error != 0 ? error : "no reason given");
    }
    return std::nullopt;
}

std::optional<std::string> core_loss_text(uint32_t id, int res, const char* message) {
    // PipeWire passes errors as negative errno values, hence -EPIPE here and the positive EPIPE
    // for the fallback text below.
    if (id != PW_ID_CORE || res != -EPIPE) return std::nullopt;
    return fmt::format("lost the connection to PipeWire ({})",
                       message != nullptr && *message != 0 ? message : os_error_text(EPIPE));
}

}  // namespace velmaron
