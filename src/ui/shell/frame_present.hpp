#pragma once
// Draws and shows the window's frames with the toolkit's OpenGL 3 renderer, as little of each
// as the redraw plan allows (redraw_plan.hpp): nothing when the picture is the one shown, only
// the changed rectangle when the rest of the last picture can be kept.
//
// Keeping it needs a back buffer that still holds the last picture, which a buffer swap does
// not promise. Where GLX offers GLX_MESA_copy_sub_buffer (Mesa's drivers, the software
// renderer among them) the picture is drawn into the back buffer and only the drawn rectangle
// is copied to the window, so the back buffer keeps the whole picture; elsewhere every frame
// that changes is drawn whole and swapped.
//
// A copy is only as good as what is known of the back buffer's size. Mesa's drivers size it
// to the window when the context is made current, and again only at the first drawing after
// a buffer swap; a window whose size changed in between is drawn into a buffer of the old
// size. A rectangle of the window's size copied out of it lands shifted (a smaller window:
// the picture pushed down under a black band) or is an X error (a larger one: the copy is
// out of range). So the size counts as known only once a drawing after a swap was bracketed
// by two readings of the window's size that agree with the frame's, and every frame is
// swapped until then.

#include "ui/shell/redraw_plan.hpp"

#include <imgui.h>

#include <cstdint>
#include <vector>

struct GLFWwindow;

namespace velmaron {

class FramePresenter {
public:
    // With the window's OpenGL context current and the renderer set up.
    explicit FramePresenter(GLFWwindow* window);

    // Draws what has to be drawn of the frame ImGui has rendered, over the clear colour, and
    // shows it. The draw data is as it was when this returns.
    void present(ImDrawData& data, const ImVec4& clear_colour);

    // The window system dropped the picture on the screen: the next frame is drawn whole.
    void forget_shown() { planner_.forget_shown(); }
    // A request of the window's failed (an X error): the size of the back buffer is taken
    // again, as at the first frame, and the next frame is drawn whole.
    void forget_buffer() { buffer_ = BufferSize::Unknown; }

    uint64_t frames_shown() const { return frames_shown_; }
    // What the last present did (Nothing, Whole or Part), and whether parts can be drawn here.
    const RedrawPlan& last_plan() const { return last_plan_; }
    bool draws_parts() const { return copy_sub_buffer_ != nullptr; }

private:
    using CopySubBuffer = void (*)(void* display, unsigned long drawable, int x, int y, int width, int height);

    GLFWwindow* window_;
    RedrawPlanner planner_;
    RedrawPlan last_plan_;
    std::vector<ImVec4> saved_clip_rects_;
    enum class BufferSize {
        Unknown,   // taken at some moment since which the window may have changed size
        NextDraw,  // the driver takes the window's size when it next draws
        Known,     // buffer_size_
    };
    BufferSize buffer_ = BufferSize::Unknown;  // the context was made current before the first frame
    PixelRect buffer_size_;
    uint64_t frames_shown_ = 0;
    CopySubBuffer copy_sub_buffer_ = nullptr;
    void* display_ = nullptr;
    unsigned long drawable_ = 0;
};

}  // namespace velmaron
