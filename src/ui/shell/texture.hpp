#pragma once
// A texture the shell made in the window's OpenGL context (Shell::register_texture).

#include <cstdint>

namespace velmaron {

// Released with the handle, which must go before the window does. Whoever draws it needs only
// what ImGui::Image takes and its size.
class TextureHandle {
public:
    virtual ~TextureHandle() = default;
    virtual void* id() const = 0;  // what ImGui::Image takes
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
};

}  // namespace velmaron
