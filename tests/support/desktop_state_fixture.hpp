#pragma once
// A DesktopState as the desktop start-up makes it when the audio port was free: the
// receiver's records from the settings, an empty error slot, no notice.

#include "desktop/desktop_state.hpp"

#include <memory>

namespace velmaron::testing {

inline std::shared_ptr<DesktopState> make_desktop_state(const Settings& settings = {}) {
    auto shared = new_desktop_state(settings, "Velmaron");
    shared->advertised_name = "Study PC";
    return shared;
}

}  // namespace velmaron::testing
