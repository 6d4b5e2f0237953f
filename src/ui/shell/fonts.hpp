#pragma once
// The window's text: DejaVu Sans and DejaVu Sans Mono, found through fontconfig and loaded
// into the current ImGui context at the sizes the window asks for.

#include <cstdint>
#include <vector>

struct ImFont;

namespace velmaron {

enum class FontFamily : uint8_t { Proportional, Monospace };

// The text sizes to load, each in both families, and the one ImGui uses where no other font
// is pushed (a proportional one; one of `sizes`).
struct FontSizes {
    std::vector<float> sizes;
    float body = 0.0f;
};

// Loads both families at every size, rasterised for the screen's scale, into the current
// context's atlas. False when the fonts cannot be found: the toolkit's default font then
// serves.
bool load_ui_fonts(float pixel_scale, const FontSizes& fonts);

// Frees the atlas's pixels (several MiB at the page's sizes) once the renderer has uploaded
// them as its texture; the fonts themselves stay usable.
void release_font_pixels();

// The font of that family and size in the current context; null when none was loaded (a
// headless context, fonts missing, a size not asked for). Callers push it only when it is not
// null.
ImFont* ui_font(FontFamily family, float size);

}  // namespace velmaron
