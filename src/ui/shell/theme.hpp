#pragma once
// Light or dark, as the desktop says: the XDG desktop portal's appearance setting, asked for
// over the session bus when the window opens and followed while it stays open.

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmaron {

// The program's reading of the portal's org.freedesktop.appearance color-scheme (1 prefers
// dark, 2 prefers light, 0 no preference): light only when the desktop asks for light; dark
// for "no preference", for unknown values and without a portal (none).
bool color_scheme_is_dark(std::optional<uint32_t> color_scheme);

// The desktop's colour scheme, followed: a bus thread of its own connects, asks the portal
// once and then takes the answer and every change the portal announces (its SettingChanged
// signal), until the watch is destroyed; an announcement wins over an answer that comes after
// it. Making it waits for the portal only a moment (dark until it has answered), so a portal
// that owns its name but is slow or silent, or a stalled bus, holds nothing up. Without a
// session bus it stays dark.
class ColorSchemeWatch {
public:
    ColorSchemeWatch();
    ~ColorSchemeWatch();
    ColorSchemeWatch(const ColorSchemeWatch&) = delete;
    ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

    // The latest reading; any thread.
    bool dark() const;

private:
    struct Listening;
    std::shared_ptr<Listening> listening_;
};

// The style a window shows now: ImGui's default (dark) one until follow() is given the two
// styles; from then on whichever of them the desktop asks for at the moment of asking.
class ThemeStyles {
public:
    void follow(const ImGuiStyle& dark, const ImGuiStyle& light);
    const ImGuiStyle& now() const;

private:
    ImGuiStyle dark_, light_;
    std::unique_ptr<ColorSchemeWatch> watch_;
};

}  // namespace velmaron
