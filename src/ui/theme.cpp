#include "ui/theme.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <exception>

namespace velmaron {
namespace {

constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";

constexpr uint32_t kPrefersLight = 2;

}  // namespace

std::optional<uint32_t> read_portal_color_scheme() {
    try {
        auto bus = sdbus::createSessionBusConnection();
        auto portal = sdbus::createProxy(*bus, kPortalBusName, kPortalPath);
        sdbus::Variant value;
        portal->callMethod("Read")
            .onInterface(kSettingsInterface)
            .withArguments("org.freedesktop.appearance", "color-scheme")
            .storeResultsTo(value);
        // Read wraps the setting in one more variant than its signature says; portals differ
        // in how many, so unwrap until the number shows.
        while (value.containsValueOfType<sdbus::Variant>()) value = value.get<sdbus::Variant>();
        if (value.containsValueOfType<uint32_t>()) return value.get<uint32_t>();
        return std::nullopt;
    } catch (const std::exception&) {  // no bus, no portal, no such setting
        return std::nullopt;
    }
}

bool color_scheme_is_dark(std::optional<uint32_t> color_scheme) {
    return color_scheme != kPrefersLight;
}

bool system_prefers_dark() { return color_scheme_is_dark(read_portal_color_scheme()); }

}  // namespace velmaron
