#pragma once
// The open window's state as GLFW's events report it, kept between frames so that a frame
// does not have to ask the X server for it. Each such question (window size, framebuffer size,
// focus, pointer position, minimised or not) is a round trip that wakes the program and the
// server, and the toolkit's GLFW back end asks five of them in every frame: most of what a
// window that shows nothing new costs. So this takes over the back end's per-frame step (display
// size and scale, time step, mouse position and buttons, cursor shape) and leaves the back end
// its event callbacks (keys, characters, wheel, focus, pointer enter), which it chains to.
// The pointer's position comes from its motion and crossing events; the server is asked for
// it only where those say nothing: at a press, when the window has moved under a pointer that
// stayed put, and when the focus changes.
//
// It also tells the shell what the hash of a frame's picture cannot see: that the window
// system dropped the picture on the screen (uncovered, mapped again, resized).

#include <imgui.h>

#include <array>

struct GLFWwindow;
struct GLFWcursor;

namespace velmaron {

// ImGui's display in logical points on a screen scaled by `scale`: the pixel size divided by
// it, the framebuffer scale multiplied by it. The renderer takes its framebuffer as the
// product of the two cut to whole pixels, and a quotient that comes out a hair low (1.2 and
// 462 pixels do) would cut one pixel off: the picture one pixel narrower than the window,
// and a window whose size never counts as settled, drawn whole in every frame. So each
// quotient is the smallest float whose product gives every pixel back.
struct DisplayScale {
    ImVec2 size;
    ImVec2 framebuffer_scale;
};
DisplayScale display_in_points(DisplayScale pixels, float scale);

class WindowEvents {
public:
    // After the toolkit's GLFW back end has been set up with its callbacks on this window; the
    // window's user pointer is this object's until it is destroyed, which must be before the
    // back end is shut down.
    explicit WindowEvents(GLFWwindow* window);
    ~WindowEvents();
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;

    // Instead of ImGui_ImplGlfw_NewFrame: the ImGui input of the coming frame.
    void new_frame();

    bool iconified() const { return iconified_; }
    // Asked to be shown: a window that is viewable after all (see below) is drawn again.
    void notice_shown();
    // True once after the window system dropped the shown picture.
    bool take_picture_lost();

private:
    static WindowEvents& of(GLFWwindow* window);
    // Asks the X server where the pointer is now.
    void read_pointer();
    void set_cursor(ImGuiMouseCursor cursor);

    GLFWwindow* window_;
    int width_ = 0, height_ = 0;              // window size, in screen coordinates
    int fb_width_ = 0, fb_height_ = 0;        // framebuffer size, in pixels
    bool focused_ = false;
    bool pointer_inside_ = false;
    double pointer_x_ = 0.0, pointer_y_ = 0.0;
    std::array<bool, ImGuiMouseButton_COUNT> pressed_since_frame_{};
    bool iconified_ = false;
    bool picture_lost_ = true;
    double last_time_ = 0.0;
    ImGuiMouseCursor shown_cursor_ = ImGuiMouseCursor_COUNT;  // none set yet
    std::array<GLFWcursor*, ImGuiMouseCursor_COUNT> cursors_{};

    // The callbacks that were installed before (the back end's), called from this object's.
    void (*previous_focus_)(GLFWwindow*, int) = nullptr;
    void (*previous_enter_)(GLFWwindow*, int) = nullptr;
    void (*previous_button_)(GLFWwindow*, int, int, int) = nullptr;
    void (*previous_pointer_)(GLFWwindow*, double, double) = nullptr;
};

}  // namespace velmaron
