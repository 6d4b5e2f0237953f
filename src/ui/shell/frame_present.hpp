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
    PixelRect buffer_size_;        // the back buffer's size, as the driver took it
    bool size_unsettled_ = true;   // the driver takes the window's size when it next draws
    uint64_t frames_shown_ = 0;
    CopySubBuffer copy_sub_buffer_ = nullptr;
    void* display_ = nullptr;
    unsigned long drawable_ = 0;
};

}  // namespace velmaron
