#pragma once
// The addresses the page links to, and how a link is opened.

#include <string>
#include <string_view>

namespace velmaron {

inline constexpr std::string_view kSetupGuideUrl = "https://velmaron.app/setup";
inline constexpr std::string_view kAppStoreUrl = "https://apps.apple.com/app/velmaron/id6740000000";
inline constexpr std::string_view kGooglePlayUrl =
    "https://play.google.com/store/apps/details?id=app.velmaron";

// Hands the address to the user's default web browser (`xdg-open URL`) without waiting for
// it; the child is reaped on a thread of its own, so none is left behind as a zombie.
void open_url(const std::string& url);

}  // namespace velmaron
