#pragma once
// Desktop mode runs the PipeWire publisher on a thread of its own, so that the window keeps
// working when no source can be published; the window shows the failure from the slot.

#include "audio/pipewire_source.hpp"
#include "audio/playback_state.hpp"
#include "jitter/jitter_buffer.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmaron {

// The publisher's set-up failure, for the window to show. Empty while nothing failed.
struct AudioErrorSlot {
    std::mutex mu;
    std::optional<std::string> text;
};

// Thread body: runs run_pipewire_source; on failure writes "audio: {}" to standard error
// and replaces the slot's text with the error text. Returns when the publisher returns,
// letting go of every handle it was given.
void audio_thread(SourceConfig config, std::shared_ptr<JitterBuffer> jitter,
                  std::shared_ptr<PlaybackState> playback, std::shared_ptr<AudioErrorSlot> error_slot);

}  // namespace velmaron
