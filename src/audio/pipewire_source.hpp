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

// Runs the PipeWire main loop on the calling thread; returns only on a set-up failure or
// if the loop ever quits.
Status run_pipewire_source(const SourceConfig& config, std::shared_ptr<JitterBuffer> jitter,
                           std::shared_ptr<PlaybackState> playback);

}  // namespace velmaron
