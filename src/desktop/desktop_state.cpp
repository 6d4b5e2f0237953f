/*
 * Creates the window's state and reads or changes settings through the records that the other
 * threads use, so the gain and the prefill have no second copy here that could drift from them.
 * Only the device name is held in the state itself.
 */
#include "desktop/desktop_state.hpp"

#include <utility>

namespace velmaron {

std::shared_ptr<DesktopState> new_desktop_state(const Settings& settings, std::string display_name) {
    auto state = std::make_shared<DesktopState>();
    state->source.display_name = std::move(display_name);
    state->source.audio_error = std::make_shared<AudioErrorSlot>();
    state->records = new_engine_records(settings.prefill_ms, settings.gain);
    state->device = settings.device;
    return state;
}

void push_notice(DesktopState& state, Notice notice) { state.notices.push_back(std::move(notice)); }

std::optional<std::string> audio_error_text(AudioErrorSlot& slot) {
    // The text is copied while the lock is held, so the caller's copy is unaffected when the audio
    // thread stores its error later.
    std::lock_guard lock(slot.mu);
    return slot.text;
}

void change_gain(DesktopState& state, float gain) { state.records.receiver.gain->store(gain); }

void change_prefill_ms(DesktopState& state, double prefill_ms) { state.records.jitter->set_prefill_ms(prefill_ms); }

Settings snapshot_settings(const DesktopState& state) {
    return Settings{state.device, state.records.jitter->prefill_ms(), state.records.receiver.gain->load()};
}

void save_shared_settings(const DesktopState& state) { (void)save_settings(snapshot_settings(state)); }

}  // namespace velmaron
