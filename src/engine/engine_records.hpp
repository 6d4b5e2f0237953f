#pragma once
// The shared records of the audio path, apart from the threads that run on them: what the
// receiver writes, the outputs read, and the stats line and the window watch.

#include "audio/playback_state.hpp"
#include "jitter/jitter_buffer.hpp"
#include "receiver/receiver.hpp"

#include <memory>

namespace velmaron {

struct EngineRecords {
    std::shared_ptr<JitterBuffer> jitter;
    ReceiverContext receiver;  // a second handle to the jitter buffer, the stats, the gain
    std::shared_ptr<PlaybackState> playback;
};

// A jitter buffer with the prefill, the receiver's records with the start gain, and a
// playback counter at 0.
EngineRecords new_engine_records(double prefill_ms, float gain);

}  // namespace velmaron
