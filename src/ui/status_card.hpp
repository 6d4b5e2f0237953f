#pragma once
// The first card of the page: the phone's state, where it sends from, the input level, and
// while no phone was ever seen, where to get the phone app.

#include "ui/page_rules.hpp"

#include <string>

namespace velmaron {

void draw_status_card(std::string title, std::string detail, Rgb colour, float meter, PhoneState state);

}  // namespace velmaron
