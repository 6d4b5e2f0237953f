// Placeholder: the embedded icon is being built.
#include "desktop/app_icon.hpp"

namespace velmaron {

std::span<const uint8_t> app_icon_png() { return {}; }
IconImage load_app_icon(uint32_t) { return IconImage{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0)}; }

}  // namespace velmaron
