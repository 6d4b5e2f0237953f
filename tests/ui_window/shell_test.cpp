// The windowing layer on its own, in a real X server: the error of a window that cannot
// open, then windows opened one after another in one process, frames that keep coming
// without input, the clipboard served to another program, and textures as the page needs
// them.

#include "support/desktop_session.hpp"
#include "ui/shell/shell.hpp"
#include "ui/shell/window_events.hpp"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's name for an int result; the shell's Status is meant below.
#undef Status
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace velmaron {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;

WindowSettings test_window() {
    WindowSettings settings;
    settings.title = "shell test";
    settings.app_id = "velmaron-shell-test";
    settings.width = 300;
    settings.height = 200;
    settings.min_width = 100;
    settings.min_height = 100;
    return settings;
}

// Straight alpha: a half-transparent pure red must come back as (255, 0, 0, 128).
IconImage two_by_two() {
    IconImage image;
    image.width = 2;
    image.height = 2;
    image.rgba = {255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 0, 255, 255, 255, 255};
    return image;
}

struct TextureFacts {
    GLint min_filter = 0, mag_filter = 0, wrap_s = 0, wrap_t = 0, level1_width = -1;
    std::vector<uint8_t> pixels;
};

TextureFacts inspect(const TextureHandle& texture) {
    TextureFacts facts;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<uintptr_t>(texture.id())));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &facts.min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &facts.mag_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &facts.wrap_s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &facts.wrap_t);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &facts.level1_width);
    facts.pixels.resize(texture.width() * texture.height() * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, facts.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return facts;
}

// Closes the window from the frame loop once a deadline passes, so a loop that stopped
// drawing cannot hang the test: the empty event wakes it.
class Watchdog {
public:
    Watchdog() : thread_([this] {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, 60s, [this] { return done_; })) {
            expired_ = true;
            glfwPostEmptyEvent();
        }
    }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool expired() const { return expired_; }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> expired_{false};
    std::thread thread_;
};

// First opening: the clipboard and a texture.
class ClipboardApp final : public ShellApp {
public:
    ClipboardApp(Shell& shell, const DesktopSession& session, std::string& pasted, TextureFacts& facts)
        : session_(session), pasted_(pasted), facts_(facts), texture_(shell.register_texture(two_by_two())) {}
    ~ClipboardApp() override {
        if (reader_.joinable()) reader_.join();
    }
    void update(Shell& shell) override {
        if (++frames_ == 1) {
            if (texture_) facts_ = inspect(*texture_);
            ImGui::SetClipboardText("Velmaron · “copied” → ok");
            // Another program reads it while this window runs its frames.
            reader_ = std::thread([this] {
                pasted_ = session_.run({"xclip", "-o", "-selection", "clipboard"});
                read_ = true;
                glfwPostEmptyEvent();
            });
        }
        if (read_ || watchdog_.expired()) shell.close();
        ImGui::Begin("clipboard");
        ImGui::TextUnformatted("copied");
        ImGui::End();
    }

private:
    const DesktopSession& session_;
    std::string& pasted_;
    TextureFacts& facts_;
    std::unique_ptr<TextureHandle> texture_;
    Watchdog watchdog_;
    std::thread reader_;
    std::atomic<bool> read_{false};
    int frames_ = 0;
};

// Later openings: frames keep coming at the requested interval with no input at all.
class RepaintApp final : public ShellApp {
public:
    explicit RepaintApp(int& frames) : frames_(frames) {}
    void update(Shell& shell) override {
        if (++frames_ == 5 || watchdog_.expired()) shell.close();
        shell.request_repaint_after(50ms);
        ImGui::Begin("repaint");
        ImGui::Text("frame %d", frames_);
        ImGui::End();
    }

private:
    int& frames_;
    Watchdog watchdog_;
};

// GLFW's native access (glfw3native.h would pull in XRandR's header, which nothing here needs).
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

// A request the X server refuses, sent on the window's own connection: a property of a format
// that does not exist (BadValue).
void send_bad_request() {
    Display* display = glfwGetX11Display();
    const unsigned char byte = 0;
    XChangeProperty(display, DefaultRootWindow(display), XA_WM_NAME, XA_STRING, 7, PropModeReplace, &byte, 1);
    XFlush(display);
}

// The window as another client takes it away: destroyed from a connection of its own.
void destroy_from_outside(Window window) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    XDestroyWindow(other, window);
    XSync(other, False);
    XCloseDisplay(other);
}

// A page that stands still, met by X errors: the bad request twice, some frames apart; then,
// with a counter that changes in every frame, its X window destroyed by another client.
class XErrorsApp final : public ShellApp {
public:
    struct Seen {
        uint64_t shown_after_first_error = 0;  // frames shown in the still stretch after it
        int frames = 0;
        bool timed_out = false;
    };
    XErrorsApp(Seen& seen, bool destroyed) : seen_(seen), destroyed_(destroyed) {}
    void update(Shell& shell) override {
        const int frame = ++seen_.frames;
        shell.request_repaint_after(20ms);
        if (watchdog_.expired()) {
            seen_.timed_out = true;
            shell.close();
        }
        if (destroyed_) {
            if (frame == 3) destroy_from_outside(glfwGetX11Window(glfwGetCurrentContext()));
        } else {
            if (frame == 6 || frame == 16) send_bad_request();
            if (frame == 6) mark_ = shell.frames_shown();
            if (frame == 12) seen_.shown_after_first_error = shell.frames_shown() - mark_;
            if (frame == 22) shell.close();
        }
        ImGui::Begin("x errors");
        if (destroyed_) ImGui::Text("frame %d", frame);
        else ImGui::TextUnformatted("still");
        ImGui::End();
    }

private:
    Seen& seen_;
    bool destroyed_;
    uint64_t mark_ = 0;
    Watchdog watchdog_;
};

// Xlib's own way with a protocol error is to print it and end the process: for the program,
// the receiver, the source and the tray with it. Here the window goes on, says what happened
// once in one line, and draws itself again; a window whose X window has gone closes, and the
// next opening works.
TEST(Shell, AnXErrorIsSaidOnceAndTheWindowDrawnAgainAndAWindowThatWentAwayCloses) {
    DesktopSession session({.session_bus = false, .display = true});
    ::setenv("DISPLAY", session.display().c_str(), 1);
    std::vector<std::string> said;
    WindowSettings settings = test_window();
    settings.on_x_error = [&](const std::string& text) { said.push_back(text); };

    XErrorsApp::Seen bad;
    Status ran = run_shell_window(settings, [&](Shell&) { return std::make_unique<XErrorsApp>(bad, false); });
    ASSERT_TRUE(ran.ok()) << ran.error_text();
    ASSERT_FALSE(bad.timed_out);
    EXPECT_EQ(bad.frames, 22);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);  // the same error a second time is no news
    EXPECT_EQ(said[0],
              "BadValue (integer parameter out of range for operation) in request 18 (X_ChangeProperty), value 0x7; "
              "the window is drawn again");
    EXPECT_EQ(bad.shown_after_first_error, 1u);  // the still page, shown once more

    said.clear();
    XErrorsApp::Seen gone;
    ran = run_shell_window(settings, [&](Shell&) { return std::make_unique<XErrorsApp>(gone, true); });
    ASSERT_TRUE(ran.ok()) << ran.error_text();
    ASSERT_FALSE(gone.timed_out);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_NE(said[0].find("; the window has gone and closes"), std::string::npos) << said[0];

    int frames = 0;
    ran = run_shell_window(test_window(), [&](Shell&) { return std::make_unique<RepaintApp>(frames); });
    ASSERT_TRUE(ran.ok()) << ran.error_text();
    EXPECT_EQ(frames, 5);
}

// On a scaled screen the renderer's framebuffer is the logical display size times the
// framebuffer scale, cut to whole pixels: it must be the whole window at every size, or the
// picture is a pixel short and the window is redrawn whole in every frame.
TEST(DisplayInPoints, GivesTheRendererEveryPixelOfTheWindowAtEveryScale) {
    const float scales[] = {1.0f, 1.2f, 1.25f, 1.5f, 1.75f, 115.0f / 96.0f, 2.0f, 2.5f};
    for (const float scale : scales) {
        for (int pixels = 400; pixels <= 1200; ++pixels) {
            SCOPED_TRACE("scale " + std::to_string(scale) + ", " + std::to_string(pixels) + " pixels");
            const float length = static_cast<float>(pixels);
            const DisplayScale points = display_in_points({ImVec2(length, length), ImVec2(1.0f, 1.0f)}, scale);
            ASSERT_EQ(points.framebuffer_scale.x, scale);
            ASSERT_EQ(static_cast<int>(points.size.x * points.framebuffer_scale.x), pixels);
            ASSERT_EQ(static_cast<int>(points.size.y * points.framebuffer_scale.y), pixels);
            // Only as far above the quotient as the cut asks: well under a pixel.
            ASSERT_LT(points.size.x * scale - length, 0.01f);
        }
    }
}

TEST(Shell, SaysWhyWithoutADisplayThenOpensWindowsOneAfterAnotherServingClipboardAndFrames) {
    // No display yet: the error names the step and GLFW's reason, and nothing was created.
    ::setenv("DISPLAY", ":9999", 1);
    bool created = false;
    Status failed = run_shell_window(test_window(), [&](Shell&) {
        created = true;
        return std::unique_ptr<ShellApp>();
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error_text().rfind("glfwInit: ", 0), 0u) << failed.error_text();
    EXPECT_NE(failed.error_text().find(":9999"), std::string::npos) << failed.error_text();
    EXPECT_FALSE(created);

    // Once the display is there, the next opening works.
    DesktopSession session({.session_bus = false, .display = true});
    ::setenv("DISPLAY", session.display().c_str(), 1);

    std::string pasted;
    TextureFacts facts;
    Status first = run_shell_window(test_window(), [&](Shell& shell) {
        return std::make_unique<ClipboardApp>(shell, session, pasted, facts);
    });
    ASSERT_TRUE(first.ok()) << first.error_text();
    EXPECT_EQ(pasted, "Velmaron · “copied” → ok");
    EXPECT_EQ(facts.min_filter, GL_LINEAR);
    EXPECT_EQ(facts.mag_filter, GL_LINEAR);
    EXPECT_EQ(facts.wrap_s, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(facts.wrap_t, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(facts.level1_width, 0);  // no mipmaps
    EXPECT_EQ(facts.pixels, two_by_two().rgba);

    for (int opening = 2; opening <= 3; ++opening) {
        SCOPED_TRACE(opening);
        int frames = 0;
        Status again = run_shell_window(test_window(), [&](Shell&) { return std::make_unique<RepaintApp>(frames); });
        ASSERT_TRUE(again.ok()) << again.error_text();
        EXPECT_EQ(frames, 5);  // reached without a single input event, not cut short by the watchdog
    }
}

}  // namespace
}  // namespace velmaron
