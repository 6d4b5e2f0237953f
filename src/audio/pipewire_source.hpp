#pragma once
// Publishes the received audio as a PipeWire "Audio/Source" node.

#include "audio/playback_state.hpp"
#include "common/result.hpp"
#include "jitter/jitter_buffer.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace velmaron {

struct SourceConfig {
    std::string name;       // stream name, node.description and node.nick
    std::string node_name;  // node.name
    size_t channels = 1;    // 1 or 2
};

// Runs the PipeWire main loop on the calling thread; returns only on a set-up failure, or
// with an error that says why once the published source is gone (the server connection
// lost, the stream disconnected or failed), since nothing brings it back in this process.
Status run_pipewire_source(const SourceConfig& config, std::shared_ptr<JitterBuffer> jitter,
                           std::shared_ptr<PlaybackState> playback);

}  // namespace velmaron
