#pragma once

#include <atomic>
#include <cstdint>

namespace velmaron {

// Frames handed to PipeWire by the process callback, silent ones included. Readers only
// watch whether it moves: that tells whether an application is recording.
struct PlaybackState {
    std::atomic<uint64_t> frames_played{0};
};

}  // namespace velmaron
