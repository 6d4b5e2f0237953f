#include "desktop/desktop_state.hpp"

#include <utility>

namespace velmaron {

void push_notice(DesktopState& state, Notice notice) {
    std::lock_guard lock(state.notices_mu);
    state.notices.push_back(std::move(notice));
}

std::vector<Notice> notices_snapshot(const DesktopState& state) {
    std::lock_guard lock(state.notices_mu);
    return state.notices;
}

std::optional<std::string> audio_error_text(AudioErrorSlot& slot) {
    std::lock_guard lock(slot.mu);
    return slot.text;
}

}  // namespace velmaron
