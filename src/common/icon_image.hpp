#pragma once
// An image as the program hands it around: the window icon, textures, the tray's pixmaps.

#include <cstdint>
#include <vector>

namespace velmaron {

// Straight (not premultiplied) RGBA, row by row.
struct IconImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

}  // namespace velmaron
