#pragma once
// The first card of the page: the phone's state, where it sends from, the input level, and
// while no phone was ever seen, where to get the phone app.

#include "ui/page/page_requests.hpp"
#include "ui/page/page_rules.hpp"

#include <string>

namespace velmaron {

// A click on a store link asks for its address in `requests`.
void draw_status_card(std::string title, std::string detail, Rgb colour, float meter, PhoneState state,
                      PageRequests& requests);

}  // namespace velmaron
