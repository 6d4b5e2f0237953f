/*
 * Builds records that share one jitter buffer: the receiver's context takes its handle before the
 * local one is moved away.
 */
#include "engine/engine_records.hpp"

#include <utility>

namespace velmaron {

EngineRecords new_engine_records(double prefill_ms, float gain) {
    auto jitter = new_jitter_buffer(prefill_ms);
    ReceiverContext receiver = new_receiver_context(jitter, gain);
    return EngineRecords{std::move(jitter), std::move(receiver), std::make_shared<PlaybackState>()};
}

}  // namespace velmaron
