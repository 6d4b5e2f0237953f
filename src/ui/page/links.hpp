#pragma once
// The addresses the page links to. A click asks the frame loop to open one (PageRequests).

#include <string_view>

namespace velmaron {

inline constexpr std::string_view kSetupGuideUrl = "https://velmaron.app/setup";
inline constexpr std::string_view kAppStoreUrl = "https://apps.apple.com/app/velmaron/id6740000000";
inline constexpr std::string_view kGooglePlayUrl =
    "https://play.google.com/store/apps/details?id=app.velmaron";

}  // namespace velmaron
