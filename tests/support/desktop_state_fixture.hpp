#pragma once
// A DesktopState as the desktop start-up makes it when the audio port was free: the
// receiver's records, an empty error slot, no notice.

#include "desktop/desktop_state.hpp"

#include <memory>

namespace velmaron::testing {

inline std::shared_ptr<DesktopState> make_desktop_state() {
    auto shared = std::make_shared<DesktopState>();
    shared->advertised_name = "Study PC";
    shared->source.display_name = "Velmaron";
    shared->source.playback = std::make_shared<PlaybackState>();
    shared->source.audio_error = std::make_shared<AudioErrorSlot>();
    shared->stats = std::make_shared<ReceiverStats>();
    shared->jitter = new_jitter_buffer(kDefaultPrefillMs);
    shared->gain = std::make_shared<SharedGain>(1.0f);
    return shared;
}

}  // namespace velmaron::testing
