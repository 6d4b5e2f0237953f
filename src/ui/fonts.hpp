#pragma once
// The window's text: DejaVu Sans and DejaVu Sans Mono, found through fontconfig and loaded
// into the current ImGui context at every size the page uses.

#include <cstdint>

struct ImFont;

namespace velmaron {

enum class FontFamily : uint8_t { Proportional, Monospace };

// The text sizes the page uses; ui_font() gives the font loaded at each of them.
inline constexpr float kSmallTextSize = 12.0f;
inline constexpr float kMonoTextSize = 14.0f;
inline constexpr float kBodyTextSize = 14.5f;
inline constexpr float kSectionTitleSize = 16.0f;
inline constexpr float kStatusTitleSize = 17.0f;
inline constexpr float kHeadingTextSize = 22.0f;

inline constexpr float kUiFontSizes[] = {kSmallTextSize,    kMonoTextSize,    kBodyTextSize,
                                         kSectionTitleSize, kStatusTitleSize, kHeadingTextSize};

// Loads both families at every size of kUiFontSizes, rasterised for the screen's scale, into
// the current context's atlas. False when the fonts cannot be found: the toolkit's default
// font then serves.
bool load_ui_fonts(float pixel_scale);

// Frees the atlas's pixels (several MiB at the page's sizes) once the renderer has uploaded
// them as its texture; the fonts themselves stay usable.
void release_font_pixels();

// The font of that family and size in the current context; null when none was loaded (a
// headless context, or fonts missing). Callers push it only when it is not null.
ImFont* ui_font(FontFamily family, float size);

}  // namespace velmaron
