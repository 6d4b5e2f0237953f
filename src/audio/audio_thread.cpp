/*
 * Blocks for as long as the publisher runs, then hands over its error, if any.
 */
#include "audio/audio_thread.hpp"

#include "common/console.hpp"

#include <utility>

namespace velmaron {

void audio_thread(SourceConfig config, std::shared_ptr<JitterBuffer> jitter,
                  std::shared_ptr<PlaybackState> playback, std::shared_ptr<AudioErrorSlot> error_slot) {
    Status status = run_pipewire_source(config, std::move(jitter), std::move(playback));
    if (!status) {
        err_line("audio: {}", status.error_text());
        // Locked only after the console write, so slow output cannot hold up the window.
        std::lock_guard lock(error_slot->mu);
        error_slot->text = status.error_text();
    }
}

}  // namespace velmaron
