#include "ui/style.hpp"

namespace velmaron {

void apply_ui_style(ImGuiStyle&, bool) {}

}  // namespace velmaron
