#pragma once
// Taking over from the background user service: the window stops and disables the service
// that holds the audio port, then runs this program afresh as a desktop instance.

#include "common/process.hpp"
#include "common/result.hpp"
#include "desktop/desktop_state.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velmaron {

// What the takeover runs last: replace_process_image, or a stand-in that records the call.
using ProcessReplacer = std::function<Error(const std::string& path, const std::vector<std::string>& argv)>;

// Stops, disables and removes the user service (keeping sign-in start as an autostart
// entry when the service was enabled), saves the settings, and re-runs this executable
// with "--gui". Returns only when the re-run could not happen ("restart failed: {}" on
// stderr when the replacement failed), with autostart_enabled() read afresh.
bool take_over_background_service(const DesktopState& state,
                                  const ProcessReplacer& replace = replace_process_image);

}  // namespace velmaron
