#include "ui/main_page.hpp"

namespace velmaron {

void draw_main_page(AppState&, float) {}

}  // namespace velmaron
