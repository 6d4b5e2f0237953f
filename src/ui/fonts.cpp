// Placeholder until the shell loads its fonts.
#include "ui/fonts.hpp"

namespace velmaron {

bool load_ui_fonts(float) { return false; }
ImFont* ui_font(FontFamily, float) { return nullptr; }

}  // namespace velmaron
