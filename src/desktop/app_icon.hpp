#pragma once
// The application icon: one PNG embedded in the executable.

#include "common/icon_image.hpp"

#include <cstdint>
#include <span>

namespace velmaron {

// The embedded PNG file, byte for byte.
std::span<const uint8_t> app_icon_png();

// The icon decoded and scaled to size × size (0: the full image). Never fails: an icon that
// cannot be decoded gives a transparent 16 × 16 image.
IconImage load_app_icon(uint32_t size);

// The same on any PNG bytes: 8-bit RGB or RGBA is decoded (RGB gains an opaque alpha) and
// box-filtered down to size × size when size is below the width; anything else gives the
// transparent 16 × 16 image.
IconImage decode_icon(std::span<const uint8_t> png, uint32_t size);

}  // namespace velmaron
