#include "ui/shell/shell.hpp"

#include "common/mono_clock.hpp"
#include "ui/shell/fonts.hpp"
#include "ui/shell/frame_present.hpp"
#include "ui/shell/theme.hpp"
#include "ui/shell/window_events.hpp"
#include "ui/shell/x11_display.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <utility>

namespace velmaron {
namespace {

// GLFW reports errors through a callback; the last one becomes the text of a failed step.
std::string g_last_glfw_error;

void remember_glfw_error(int, const char* description) { g_last_glfw_error = description ? description : ""; }

Error glfw_error(const char* step) {
    std::string text = g_last_glfw_error.empty() ? "unknown error" : g_last_glfw_error;
    g_last_glfw_error.clear();
    return Error{std::string(step) + ": " + text};
}

// GLFW is set up once and stays up while its display does; a failed start (no display yet)
// is tried again at the next opening.
bool g_glfw_ready = false;

// Drops GLFW with its connection to a display that has gone away.
void stop_glfw() {
    glfwTerminate();
    forget_display_loss();
    g_glfw_ready = false;
}

// GLFW's start is fragile (see DisplayLossExit); dropping a connection known to be dead is
// not: Xlib notes the loss and returns from every call on it.
Status ensure_glfw(const DisplayLossPlan& plan) {
    // The server may have gone (and come back) while the window was closed: the old
    // connection is dropped and the window opens on the display as it is now.
    if (g_glfw_ready && display_connection_lost()) stop_glfw();
    if (g_glfw_ready) return {};
    FragileDisplayCalls starting(plan);
    glfwSetErrorCallback(remember_glfw_error);
    clear_dead_window_manager_mark();
    if (glfwInit() != GLFW_TRUE) return glfw_error("glfwInit");
    watch_display_connection();
    record_x_errors();
    g_glfw_ready = true;
    return {};
}

class GlTexture final : public TextureHandle {
public:
    GlTexture(GLuint id, uint32_t width, uint32_t height) : id_(id), width_(width), height_(height) {}
    ~GlTexture() override { glDeleteTextures(1, &id_); }
    void* id() const override { return reinterpret_cast<void*>(static_cast<uintptr_t>(id_)); }
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }

private:
    GLuint id_;
    uint32_t width_, height_;
};

class GlfwShell final : public Shell {
public:
    GlfwShell(GLFWwindow* window, WindowEvents& events) : window_(window), events_(events), presenter_(window) {}

    void close() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }
    // Both are requests to the window manager that nothing waits for: GLFW's own restore
    // waits for the window to be shown, spinning for as long as a stalled window manager
    // does not show it. A window that is shown already is left as it is (restoring a
    // maximised one would shrink it), and one that has the focus is not asked for it again.
    // A window the server shows while its iconic state says otherwise is drawn again.
    void restore() override {
        request_window_shown(window_);
        events_.notice_shown();
    }
    void focus() override {
        if (glfwGetWindowAttrib(window_, GLFW_FOCUSED) && window_viewable(window_)) return;
        focus_window(window_);
    }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        MonoClock::time_point at = MonoClock::now() + delay;
        if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
    }
    void set_clear_colour(const ImVec4& colour) override { clear_colour_ = colour; }
    uint64_t frames_shown() const override { return presenter_.frames_shown(); }
    void follow_desktop_theme(const ImGuiStyle& dark, const ImGuiStyle& light) override {
        styles_.follow(dark, light);
    }

    std::unique_ptr<TextureHandle> register_texture(const IconImage& image) override {
        if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4) {
            return nullptr;
        }
        GLuint id = 0;
        glGenTextures(1, &id);
        if (id == 0) return nullptr;
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width),
                     static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        return std::make_unique<GlTexture>(id, image.width, image.height);
    }

    // The style of the next frame: the desktop may have switched since the last one.
    const ImGuiStyle& style_now() const { return styles_.now(); }

    // The frame request of the frame just drawn, cleared for the next one.
    std::optional<MonoClock::time_point> take_repaint_at() { return std::exchange(repaint_at_, std::nullopt); }

    // Draws and shows the frame ImGui has just rendered, as far as it differs from the picture
    // on the screen. A minimised window shows nothing: its frames run for the commands and the
    // rules, but nothing is drawn or shown (some drivers block a swap until it is shown again).
    void present_frame() {
        if (events_.take_picture_lost()) presenter_.forget_shown();
        if (events_.iconified()) return;
        presenter_.present(*ImGui::GetDrawData(), clear_colour_);
    }

    // A request of the window's failed: nothing drawn or shown so far is relied on.
    void draw_anew() {
        presenter_.forget_buffer();
        presenter_.forget_shown();
    }

private:
    GLFWwindow* window_;
    WindowEvents& events_;
    ThemeStyles styles_;
    std::optional<MonoClock::time_point> repaint_at_;
    ImVec4 clear_colour_{0.0f, 0.0f, 0.0f, 1.0f};
    FramePresenter presenter_;
};

// The window, its GL context and its ImGui context with both back ends, torn down in the
// reverse order whatever way the run ends.
class WindowResources {
public:
    ~WindowResources() {
        if (opengl_ready) ImGui_ImplOpenGL3_Shutdown();
        if (glfw_ready) ImGui_ImplGlfw_Shutdown();
        if (context) ImGui::DestroyContext(context);
        if (window) glfwDestroyWindow(window);
    }
    GLFWwindow* window = nullptr;
    ImGuiContext* context = nullptr;
    bool glfw_ready = false;
    bool opengl_ready = false;
};

// Sleeps in the event wait until input arrives or the requested frame is due.
void wait_for_next_frame(const std::optional<MonoClock::time_point>& frame_at) {
    if (!frame_at) {
        glfwWaitEvents();
        return;
    }
    MonoClock::duration remaining = *frame_at - MonoClock::now();
    if (remaining <= MonoClock::duration::zero()) {
        glfwPollEvents();
    } else {
        glfwWaitEventsTimeout(std::chrono::duration<double>(remaining).count());
    }
}

// ImGui works in logical points: on a scaled screen the back end's pixel sizes are divided
// by the content scale and the renderer draws at that scale.
void apply_content_scale(float scale) {
    if (scale == 1.0f) return;
    ImGuiIO& io = ImGui::GetIO();
    const DisplayScale points = display_in_points({io.DisplaySize, io.DisplayFramebufferScale}, scale);
    io.DisplaySize = points.size;
    io.DisplayFramebufferScale = points.framebuffer_scale;
    if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
        io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
    }
}

// The X errors met since the last frame, said once for each kind in an opening. True when the
// window can go on (drawn anew); false when its X window has gone and it has to close.
class XErrorWatch {
public:
    XErrorWatch(GLFWwindow* window, const std::function<void(const std::string&)>& report)
        : window_(window), report_(report) {}

    bool window_goes_on(GlfwShell& shell) {
        std::optional<XErrors> errors = take_x_errors();
        if (!errors) return true;
        const bool exists = window_exists(window_);
        if (report_ && std::find(said_.begin(), said_.end(), errors->kind) == said_.end()) {
            said_.push_back(errors->kind);
            report_(errors->text + (exists ? "; the window is drawn again" : "; the window has gone and closes"));
        }
        if (exists) shell.draw_anew();
        return exists;
    }

private:
    GLFWwindow* window_;
    const std::function<void(const std::string&)>& report_;
    std::vector<XErrorKind> said_;
};

// Set-up, drawing and tear-down are fragile calls (see DisplayLossExit); waiting for events
// and an idle frame are not, and a loss there ends the loop.
Status run_in_new_window(const WindowSettings& settings, const CreateShellApp& create, const DisplayLossPlan& plan) {
    std::optional<FragileDisplayCalls> fragile(std::in_place, plan);  // also while `res` goes
    glfwDefaultWindowHints();
    // Shown below without waiting for the window manager (see request_window_shown).
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, settings.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, settings.app_id.c_str());

    WindowResources res;
    res.window = glfwCreateWindow(settings.width, settings.height, settings.title.c_str(), nullptr, nullptr);
    if (!res.window) return glfw_error("create window");

    float scale_x = 1.0f, scale_y = 1.0f;
    glfwGetWindowContentScale(res.window, &scale_x, &scale_y);
    float scale = scale_x > 0.0f ? scale_x : 1.0f;
    glfwSetWindowSizeLimits(res.window, static_cast<int>(settings.min_width * scale),
                            static_cast<int>(settings.min_height * scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (!settings.icon.rgba.empty()) {
        GLFWimage icon{static_cast<int>(settings.icon.width), static_cast<int>(settings.icon.height),
                       const_cast<unsigned char*>(settings.icon.rgba.data())};
        glfwSetWindowIcon(res.window, 1, &icon);
    }
    glfwMakeContextCurrent(res.window);
    glfwSwapInterval(1);

    res.context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing about the window is stored
    io.LogFilename = nullptr;
    load_ui_fonts(scale, settings.fonts);  // without them ImGui's own font serves
    res.glfw_ready = ImGui_ImplGlfw_InitForOpenGL(res.window, true);
    if (!res.glfw_ready) return Error{"ImGui GLFW back end could not start"};
    res.opengl_ready = ImGui_ImplOpenGL3_Init("#version 130");
    if (!res.opengl_ready) return Error{"ImGui OpenGL 3 renderer could not start"};
    // The font texture is uploaded now rather than in the first frame, so the atlas's pixels
    // can go at once.
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return Error{"ImGui OpenGL 3 renderer could not start"};
    release_font_pixels();

    WindowEvents events(res.window);
    GlfwShell shell(res.window, events);
    std::unique_ptr<ShellApp> app = create(shell);

    // Mapped with its icon and size limits in place, and the focus asked for, as GLFW does
    // for a visible window, but the frames start at once: while the window manager has
    // not shown the window yet they serve the commands (a Quit among them) as usual.
    request_window_shown(res.window);
    focus_window(res.window);
    fragile.reset();
    XErrorWatch x_errors(res.window, settings.on_x_error);

    // Once a loss is known nothing more goes to the display: the loop ends before the next
    // wait on it.
    std::optional<MonoClock::time_point> frame_at = MonoClock::now();  // the first frame at once
    while (!glfwWindowShouldClose(res.window) && !display_loss_recorded()) {
        wait_for_next_frame(frame_at);
        if (glfwWindowShouldClose(res.window) || display_connection_lost()) break;
        // An error a frame's requests met is read from the connection at the latest in the
        // next wait: this frame is then drawn whole, into a back buffer sized anew.
        if (!x_errors.window_goes_on(shell)) break;

        ImGui_ImplOpenGL3_NewFrame();
        events.new_frame();  // what ImGui_ImplGlfw_NewFrame would do, without asking the X server
        apply_content_scale(scale);
        ImGui::GetStyle() = shell.style_now();
        ImGui::NewFrame();
        app->update(shell);
        ImGui::Render();
        {
            FragileDisplayCalls drawing(plan);
            shell.present_frame();
        }

        frame_at = shell.take_repaint_at();
    }
    fragile.emplace(plan);
    app.reset();  // its textures go (and a pending setting is stored) while the GL context is still current
    return {};
}

}  // namespace

Status run_shell_window(const WindowSettings& settings, const CreateShellApp& create) {
    const DisplayLossPlan plan(settings.on_display_loss);
    if (Status glfw = ensure_glfw(plan); !glfw) return glfw;
    Status ran = run_in_new_window(settings, create, plan);
    // The display went away during this opening: the window is torn down by now; GLFW and
    // its dead connection go too, and the next opening starts them afresh.
    if (display_connection_lost()) {
        Error lost{display_loss_text()};
        stop_glfw();
        return lost;
    }
    // The window is torn down: what its last requests met (a window that had gone fails every
    // one of them) is no news, and not the next opening's.
    drop_x_errors();
    return ran;
}

}  // namespace velmaron
