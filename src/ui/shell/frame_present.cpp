#include "ui/shell/frame_present.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>

#include <GL/gl.h>
// Last: Xlib defines macros (Status, None, Bool) that clash with ordinary names.
#include <GL/glx.h>

#include <string_view>

namespace velmaron {
namespace {

bool has_extension(const char* list, std::string_view name) {
    if (!list) return false;
    const std::string_view all(list);
    for (size_t at = all.find(name); at != std::string_view::npos; at = all.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at == 0 || all[at - 1] == ' ') && (end == all.size() || all[end] == ' ')) return true;
    }
    return false;
}

}  // namespace

FramePresenter::FramePresenter(GLFWwindow* window) : window_(window) {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !drawable) return;
    if (!has_extension(glXQueryExtensionsString(display, DefaultScreen(display)), "GLX_MESA_copy_sub_buffer")) return;
    auto copy = reinterpret_cast<void (*)(Display*, GLXDrawable, int, int, int, int)>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    if (!copy) return;
    copy_sub_buffer_ = reinterpret_cast<CopySubBuffer>(copy);
    display_ = display;
    drawable_ = drawable;
}

void FramePresenter::present(ImDrawData& data, const ImVec4& clear_colour) {
    const PixelRect framebuffer = framebuffer_rect(data);
    if (copy_sub_buffer_ && buffer_ == BufferSize::Unknown) {
        // The buffer has the size the window had when the context was made current (or when a
        // request failed), and a window manager may well have resized the window since, as it
        // mapped it. The swap makes the driver take the window's size at the next drawing;
        // what it shows is cleared to the frame's colour first, so that even a window already
        // on the screen shows nothing but its background until the frame is there.
        glClearColor(clear_colour.x, clear_colour.y, clear_colour.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glfwSwapBuffers(window_);
        buffer_ = BufferSize::NextDraw;
    } else if (copy_sub_buffer_ && buffer_ == BufferSize::Known && framebuffer != buffer_size_) {
        // The window has another size than the back buffer: the swap makes the driver take
        // the new one at the next drawing. It shows the picture already shown once more.
        glfwSwapBuffers(window_);
        buffer_ = BufferSize::NextDraw;
    }
    const bool known = buffer_ == BufferSize::Known;
    if (!known) planner_.forget_shown();

    last_plan_ = planner_.plan(data, clear_colour, draws_parts() && known);
    if (last_plan_.kind == RedrawPlan::Kind::Nothing) return;
    const bool part = last_plan_.kind == RedrawPlan::Kind::Part &&
                      narrow_clip_rects(data, last_plan_.area, saved_clip_rects_);
    if (!part) last_plan_ = {RedrawPlan::Kind::Whole, framebuffer};
    const PixelRect& area = last_plan_.area;

    // While the driver takes the size, the window's size just before and just after it did
    // tell whether that was the frame's: only then can a rectangle be copied out of the buffer.
    const bool sizing = copy_sub_buffer_ && buffer_ == BufferSize::NextDraw;
    PixelRect window_before;
    if (sizing) glfwGetFramebufferSize(window_, &window_before.w, &window_before.h);

    glViewport(0, 0, framebuffer.w, framebuffer.h);
    glClearColor(clear_colour.x, clear_colour.y, clear_colour.z, 1.0f);
    if (part) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(area.x, area.y, area.w, area.h);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    if (part) restore_clip_rects(data, saved_clip_rects_);

    bool copy = copy_sub_buffer_ != nullptr;
    if (sizing) {
        PixelRect window_after;
        glfwGetFramebufferSize(window_, &window_after.w, &window_after.h);
        copy = window_before == framebuffer && window_after == framebuffer;
        if (copy) buffer_size_ = framebuffer, buffer_ = BufferSize::Known;
    }
    if (copy) {
        reinterpret_cast<void (*)(Display*, GLXDrawable, int, int, int, int)>(copy_sub_buffer_)(
            static_cast<Display*>(display_), drawable_, area.x, area.y, area.w, area.h);
    } else {
        // Whatever size the driver took: a swap shows all of it, and the driver takes the
        // size again at the next drawing. (With parts, the next frame is drawn whole again,
        // since a swap leaves the back buffer undefined.)
        glfwSwapBuffers(window_);
    }
    ++frames_shown_;
}

}  // namespace velmaron
