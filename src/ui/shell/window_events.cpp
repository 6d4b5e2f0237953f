#include "ui/shell/window_events.hpp"

#include "ui/shell/x11_display.hpp"

#include <GLFW/glfw3.h>

#include <cfloat>
#include <cmath>

static_assert(IMGUI_VERSION_NUM == VELMARON_IMGUI_VERSION_NUM,
              "the input step stands in for the GLFW back end of the Dear ImGui named in src/ui/shell/CMakeLists.txt");

namespace velmaron {

namespace {

// The logical length whose product with the framebuffer scale, as the renderer computes and
// cuts it, is the whole length in pixels.
float points_for(float pixels_length, float pixels_scale, float scale, float framebuffer_scale) {
    const float pixels = std::round(pixels_length * pixels_scale);
    float points = pixels_length / scale;
    while (static_cast<float>(static_cast<int>(points * framebuffer_scale)) < pixels) {
        points = std::nextafter(points, FLT_MAX);
    }
    return points;
}

}  // namespace

DisplayScale display_in_points(DisplayScale pixels, float scale) {
    if (scale == 1.0f || !(scale > 0.0f)) return pixels;
    const ImVec2 framebuffer_scale(pixels.framebuffer_scale.x * scale, pixels.framebuffer_scale.y * scale);
    return DisplayScale{
        ImVec2(points_for(pixels.size.x, pixels.framebuffer_scale.x, scale, framebuffer_scale.x),
               points_for(pixels.size.y, pixels.framebuffer_scale.y, scale, framebuffer_scale.y)),
        framebuffer_scale};
}

WindowEvents::WindowEvents(GLFWwindow* window) : window_(window) {
    // Asked once; from here on the events keep them.
    glfwGetWindowSize(window_, &width_, &height_);
    glfwGetFramebufferSize(window_, &fb_width_, &fb_height_);
    focused_ = glfwGetWindowAttrib(window_, GLFW_FOCUSED) == GLFW_TRUE;
    pointer_inside_ = glfwGetWindowAttrib(window_, GLFW_HOVERED) == GLFW_TRUE;
    glfwGetCursorPos(window_, &pointer_x_, &pointer_y_);
    iconified_ = glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE;

    // A shape the cursor theme lacks is an error GLFW would report; the arrow serves instead.
    GLFWerrorfun reporter = glfwSetErrorCallback(nullptr);
    cursors_[ImGuiMouseCursor_Arrow] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
    cursors_[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
    cursors_[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
    cursors_[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
    cursors_[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    glfwSetErrorCallback(reporter);

    glfwSetWindowUserPointer(window_, this);
    glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int width, int height) {
        WindowEvents& self = of(w);
        self.width_ = width, self.height_ = height;
        self.picture_lost_ = true;
    });
    glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int width, int height) {
        WindowEvents& self = of(w);
        self.fb_width_ = width, self.fb_height_ = height;
        self.picture_lost_ = true;
    });
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) {
        WindowEvents& self = of(w);
        self.picture_lost_ = true;
        // Only a viewable window is exposed. A minimised window the X server mapped back on
        // its own (its window manager died) still carries the iconic state the window
        // manager wrote, and nobody will change it: what the server shows wins.
        self.notice_shown();
    });
    glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int iconified) {
        WindowEvents& self = of(w);
        self.iconified_ = iconified == GLFW_TRUE;
        self.picture_lost_ = true;
    });
    // The window moved under a pointer that stayed where it was: no motion tells of it, and
    // the crossing events only of leaving or entering.
    glfwSetWindowPosCallback(window_, [](GLFWwindow* w, int, int) { of(w).read_pointer(); });
    previous_focus_ = glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int focused) {
        WindowEvents& self = of(w);
        self.focused_ = focused == GLFW_TRUE;
        // A window manager may have moved or restacked it along the way.
        self.read_pointer();
        if (self.previous_focus_) self.previous_focus_(w, focused);
    });
    previous_enter_ = glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int entered) {
        WindowEvents& self = of(w);
        self.pointer_inside_ = entered == GLFW_TRUE;
        if (self.previous_enter_) self.previous_enter_(w, entered);
    });
    previous_button_ = glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int mods) {
        WindowEvents& self = of(w);
        if (action == GLFW_PRESS) {
            // A press acts where the pointer is, whatever its last motion said: the window may
            // have moved under it since.
            self.read_pointer();
            if (button >= 0 && button < ImGuiMouseButton_COUNT) self.pressed_since_frame_[button] = true;
        }
        if (self.previous_button_) self.previous_button_(w, button, action, mods);
    });
    previous_pointer_ = glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double x, double y) {
        WindowEvents& self = of(w);
        self.pointer_x_ = x, self.pointer_y_ = y;
        if (self.previous_pointer_) self.previous_pointer_(w, x, y);
    });
}

WindowEvents::~WindowEvents() {
    glfwSetWindowSizeCallback(window_, nullptr);
    glfwSetFramebufferSizeCallback(window_, nullptr);
    glfwSetWindowRefreshCallback(window_, nullptr);
    glfwSetWindowIconifyCallback(window_, nullptr);
    glfwSetWindowPosCallback(window_, nullptr);
    glfwSetWindowFocusCallback(window_, previous_focus_);
    glfwSetCursorEnterCallback(window_, previous_enter_);
    glfwSetMouseButtonCallback(window_, previous_button_);
    glfwSetCursorPosCallback(window_, previous_pointer_);
    glfwSetWindowUserPointer(window_, nullptr);
    for (GLFWcursor* cursor : cursors_) {
        if (cursor) glfwDestroyCursor(cursor);
    }
}

WindowEvents& WindowEvents::of(GLFWwindow* window) {
    return *static_cast<WindowEvents*>(glfwGetWindowUserPointer(window));
}

void WindowEvents::notice_shown() {
    if (!iconified_ || !window_viewable(window_)) return;  // asked of the server only when in doubt
    iconified_ = false;
    picture_lost_ = true;
}

void WindowEvents::read_pointer() {
    // One round trip, only when an event calls for it. Whether the pointer is over the window
    // at all its crossing events tell (the server sends them when the window moves away from
    // under it, or onto it); a position outside the window settles it as well.
    glfwGetCursorPos(window_, &pointer_x_, &pointer_y_);
    if (pointer_x_ < 0.0 || pointer_y_ < 0.0 || pointer_x_ >= width_ || pointer_y_ >= height_) {
        pointer_inside_ = false;
    }
}

void WindowEvents::new_frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width_), static_cast<float>(height_));
    if (width_ > 0 && height_ > 0) {
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(fb_width_) / static_cast<float>(width_),
                                            static_cast<float>(fb_height_) / static_cast<float>(height_));
    }

    const double now = glfwGetTime();
    io.DeltaTime = last_time_ > 0.0 && now > last_time_ ? static_cast<float>(now - last_time_) : 1.0f / 60.0f;
    last_time_ = now;

    // A press that came and went between two frames still counts as held for one frame, or
    // a quick click would be lost. glfwGetMouseButton reads GLFW's own record of the events.
    bool any_down = false;
    for (int i = 0; i < ImGuiMouseButton_COUNT; ++i) {
        io.MouseDown[i] = pressed_since_frame_[i] || glfwGetMouseButton(window_, i) == GLFW_PRESS;
        pressed_since_frame_[i] = false;
        any_down = any_down || io.MouseDown[i];
    }
    // The pointer's position as its last motion left it, while it is over the window or drags
    // from it (the window then keeps getting its motion); otherwise nowhere.
    io.MousePos = pointer_inside_ || any_down
                      ? ImVec2(static_cast<float>(pointer_x_), static_cast<float>(pointer_y_))
                      : ImVec2(-FLT_MAX, -FLT_MAX);

    set_cursor(io.MouseDrawCursor ? ImGuiMouseCursor_None : ImGui::GetMouseCursor());
}

void WindowEvents::set_cursor(ImGuiMouseCursor cursor) {
    // Told to the X server only when it changes.
    if (cursor == shown_cursor_) return;
    shown_cursor_ = cursor;
    if (cursor == ImGuiMouseCursor_None) {
        glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        return;
    }
    GLFWcursor* shape = cursor >= 0 && cursor < ImGuiMouseCursor_COUNT ? cursors_[cursor] : nullptr;
    glfwSetCursor(window_, shape ? shape : cursors_[ImGuiMouseCursor_Arrow]);
    glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
}

bool WindowEvents::take_picture_lost() {
    const bool lost = picture_lost_;
    picture_lost_ = false;
    return lost;
}

}  // namespace velmaron
