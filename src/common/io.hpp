#pragma once

#include "common/result.hpp"

#include <string_view>

namespace velmaron {

// Writes every byte, repeating the call after a partial write or an interrupted call. A
// call that writes nothing, or any other error, ends it with that error.
Status write_all(int fd, std::string_view bytes);

}  // namespace velmaron
