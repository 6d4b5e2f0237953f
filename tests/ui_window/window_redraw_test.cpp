// What the window draws and shows, in a real X server (Xvfb) with the software renderer the
// window meets on machines without a GPU driver: a still page is drawn once and not again, a
// change is drawn at once, a window the X server has dropped the picture of is drawn again
// although nothing changed, drawing only the changed part gives the very pixels of the whole
// frame, and a frame the window changed size under while it was drawn is shown whole and in
// its place. Then the real program: its page comes back after the window was unmapped,
// minimised or resized, and its meter follows the level while the phone streams.

#include "support/child.hpp"
#include "support/desktop_session.hpp"
#include "support/headless_imgui.hpp"
#include "support/pipewire_stack.hpp"
#include "ui/shell/frame_present.hpp"
#include "ui/shell/shell.hpp"
#include "ui_page/headless_page.hpp"
#include "ui/page/page_rules.hpp"
#include "ui/page/style.hpp"
#include "ui_window/resizing_window_manager.hpp"
#include "ui_window/window_controls.hpp"
#include "ui_window/x_window.hpp"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

namespace velmaron::testing {
namespace {

using namespace std::chrono_literals;
using Kind = RedrawPlan::Kind;

constexpr int kWidth = 460, kHeight = 780;
const ImVec4 kDarkPanel(22 / 255.0f, 22 / 255.0f, 22 / 255.0f, 1.0f);

// One display for the tests that open windows in this process: GLFW stays connected to the
// display it first opened.
class InProcessWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session_ = new DesktopSession({.session_bus = false, .display = true});
        ::setenv("DISPLAY", session_->display().c_str(), 1);
    }
    // Its server and its folder go with the last test, whether it passed or not.
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    static const DesktopSession& session() { return *session_; }

private:
    static DesktopSession* session_;
};
DesktopSession* InProcessWindow::session_ = nullptr;

// The RGB of every pixel of the framebuffer that is bound for reading, bottom row first.
std::vector<uint8_t> read_rgb(GLenum buffer) {
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    glReadBuffer(buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

size_t pixels_that_differ(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3) {
        n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    }
    return n;
}

// The whole frame drawn the plain way, cleared and rendered in full, into the back buffer:
// what the window has to show. (Into the back buffer itself: a framebuffer object of its own
// is rasterised the other way up and differs in the last bit at some edges.) Where it equals
// what was there, drawing it changes nothing for the frames after.
std::vector<uint8_t> draw_whole(ImDrawData& data) {
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(kDarkPanel.x, kDarkPanel.y, kDarkPanel.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    return read_rgb(GL_BACK);
}

void stream(HeadlessPage& page, float meter) {
    page.app.last_packets = 10;
    page.app.packets_changed_at = page.now - 100ms;
    page.app.meter = meter;
}

TEST_F(InProcessWindow, DrawingOnlyWhatChangedLeavesThePixelsOfTheWholeFrameAtEveryScale) {
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "redraw test", nullptr, nullptr);
    ASSERT_TRUE(window);
    glfwMakeContextCurrent(window);

    struct Step {
        const char* what;
        std::function<void(HeadlessPage&)> change;
    };
    const std::vector<Step> steps = {
        {"waiting", [](HeadlessPage&) {}},
        {"streaming", [](HeadlessPage& p) { stream(p, 0.3f); }},
        {"the meter up", [](HeadlessPage& p) { p.app.meter = 0.75f; }},
        {"the meter a little down", [](HeadlessPage& p) { p.app.meter = 0.7431f; }},
        {"the meter amber", [](HeadlessPage& p) { p.app.meter = 0.9f; }},
        {"still", [](HeadlessPage&) {}},
        {"muted", [](HeadlessPage& p) { p.app.shared->records.receiver.stats->muted = true; }},
        {"unmuted, the meter low", [](HeadlessPage& p) { p.app.shared->records.receiver.stats->muted = false, p.app.meter = 0.02f; }},
        {"an app records", [](HeadlessPage& p) { p.app.shared->records.playback->frames_played = 480; }},
        {"a notice above it all",
         [](HeadlessPage& p) { push_notice(*p.app.shared, Notice{"Something to say.", std::nullopt, std::nullopt}); }},
        {"the meter again", [](HeadlessPage& p) { p.app.meter = 0.5f; }},
        {"disconnected", [](HeadlessPage& p) { p.now += 2s; }},
    };
    for (float scale : {1.0f, 1.25f}) {
        SCOPED_TRACE(scale);
        HeadlessPage page(make_desktop_state());
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kWidth / scale, kHeight / scale);
        io.DisplayFramebufferScale = ImVec2(scale, scale);
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
        {
            FramePresenter presenter(window);
            ASSERT_TRUE(presenter.draws_parts()) << "Mesa's GLX offers GLX_MESA_copy_sub_buffer";
            int parts = 0;
            for (const Step& step : steps) {
                SCOPED_TRACE(step.what);
                step.change(page);
                ImGui_ImplOpenGL3_NewFrame();
                page.frame();
                ImDrawData& data = *ImGui::GetDrawData();
                presenter.present(data, kDarkPanel);
                parts += presenter.last_plan().kind == Kind::Part;
                if (std::string(step.what) == "still") {
                    EXPECT_EQ(presenter.last_plan().kind, Kind::Nothing);
                }
                // The back buffer holds what the window shows: every pixel of the whole frame.
                const std::vector<uint8_t> shown = read_rgb(GL_BACK);
                EXPECT_EQ(pixels_that_differ(shown, draw_whole(data)), 0u);
            }
            EXPECT_GE(parts, 6);
        }
        ImGui_ImplOpenGL3_Shutdown();
    }
    glfwDestroyWindow(window);
}

// A frame of one solid quad (the font atlas's white pixel) over the clear colour; with a
// callback, which the renderer runs before the quad, in the middle of the draw.
struct QuadFrame {
    ImDrawList list{ImGui::GetDrawListSharedData()};
    ImDrawList* lists[1] = {&list};
    ImDrawData data;

    QuadFrame(ImVec2 size, ImVec4 quad, ImU32 colour, ImDrawCallback callback = nullptr, void* callback_data = nullptr) {
        const ImVec4 whole(0.0f, 0.0f, size.x, size.y);
        if (callback) {
            list.CmdBuffer.push_back(ImDrawCmd());
            list.CmdBuffer.back().ClipRect = whole;
            list.CmdBuffer.back().UserCallback = callback;
            list.CmdBuffer.back().UserCallbackData = callback_data;
        }
        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        for (ImVec2 corner : {ImVec2(quad.x, quad.y), ImVec2(quad.z, quad.y), ImVec2(quad.z, quad.w), ImVec2(quad.x, quad.w)}) {
            list.VtxBuffer.push_back(ImDrawVert{corner, white, colour});
        }
        for (ImDrawIdx i : {0, 1, 2, 0, 2, 3}) list.IdxBuffer.push_back(i);
        list.CmdBuffer.push_back(ImDrawCmd());
        list.CmdBuffer.back().ClipRect = whole;
        list.CmdBuffer.back().TextureId = ImGui::GetIO().Fonts->TexID;
        list.CmdBuffer.back().ElemCount = 6;
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.TotalVtxCount = list.VtxBuffer.Size;
        data.TotalIdxCount = list.IdxBuffer.Size;
        data.DisplaySize = size;
        data.FramebufferScale = ImVec2(1.0f, 1.0f);
    }
};

struct WindowSize {
    GLFWwindow* window;
    int width, height;
};

// Resizes the window and returns once the X server has it at that size (there is no window
// manager in this display to ask).
[[nodiscard]] bool resize_window(const WindowSize& to) {
    glfwSetWindowSize(to.window, to.width, to.height);
    return eventually([&] {
        int width = 0, height = 0;
        glfwGetFramebufferSize(to.window, &width, &height);
        return width == to.width && height == to.height;
    }, 10s, 5ms);
}

// The colours of the quad frames: a frame cleared to red, with a blue quad from (10, 10) to
// (30, 30) from its top-left corner.
const ImVec4 kRedClear(200 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1.0f);
constexpr Rgb8 kRed{200, 40, 40}, kBlue{40, 60, 220};
const ImVec4 kTopLeftQuad(10.0f, 10.0f, 30.0f, 30.0f);
const ImU32 kBlueQuad = IM_COL32(40, 60, 220, 255);

// The window shows such a frame of its own size, in its place: every pixel red but the quad's.
bool shows_quad_frame(const Image& image, int width, int height) {
    if (image.width != width || image.height != height) return false;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const bool in_quad = x >= 10 && x < 30 && y >= 10 && y < 30;
            if (image.at(x, y) != (in_quad ? kBlue : kRed)) return false;
        }
    }
    return true;
}

// The window's id, for the tools that look at it.
std::string window_id(const DesktopSession& session, const std::string& title) {
    const std::string ids = session.run({"xdotool", "search", "--name", title});
    return ids.substr(0, ids.find('\n'));
}

// Waits until the window shows a quad frame of its size; the last screenshot's size and its
// corner pixels otherwise, to say what it showed instead.
::testing::AssertionResult shows_quad_frame_soon(const DesktopSession& session, const std::string& id, int width,
                                                 int height) {
    if (wait_for_image(session, id, [&](const Image& image) { return shows_quad_frame(image, width, height); }, 10s)) {
        return ::testing::AssertionSuccess();
    }
    const std::optional<Image> shot = screenshot(session, id);
    if (!shot) return ::testing::AssertionFailure() << "no screenshot";
    return ::testing::AssertionFailure() << "shows " << shot->width << " x " << shot->height << ", top-left "
                                         << shot->at(2, 2) << ", at (20, 20) " << shot->at(20, 20);
}

// A window dragged to and fro changes size while a frame is drawn, and can be back at the
// frame's size by the end of it: the driver then took a size that was not the frame's. Taken
// for settled, the frame would be copied out of a buffer of the wrong size, and so would every
// part after it: the picture pushed down, a strip of the one before above it.
TEST_F(InProcessWindow, AFrameTheWindowChangedSizeUnderWhileItWasDrawnIsShownWholeInItsPlace) {
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    constexpr int kFrameWidth = 300, kFrameHeight = 200, kOtherWidth = 340, kOtherHeight = 260;
    GLFWwindow* window = glfwCreateWindow(kOtherWidth, kOtherHeight, "resized under a frame", nullptr, nullptr);
    ASSERT_TRUE(window);
    glfwMakeContextCurrent(window);
    const std::string id = window_id(session(), "resized under a frame");
    ASSERT_FALSE(id.empty());

    const ImVec4 grey(90 / 255.0f, 90 / 255.0f, 90 / 255.0f, 1.0f);
    HeadlessImGui imgui(ImVec2(kFrameWidth, kFrameHeight));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
    ImGui_ImplOpenGL3_NewFrame();  // the font texture, whose white pixel the quads are drawn with
    {
        FramePresenter presenter(window);
        // A frame at the window's size: the driver's buffer has it. (Its quad lies outside
        // the smaller window.)
        QuadFrame at_first(ImVec2(kOtherWidth, kOtherHeight), ImVec4(310.0f, 210.0f, 330.0f, 250.0f), kBlueQuad);
        presenter.present(at_first.data, grey);
        // A frame laid out for 300 × 200 while the window is still 340 × 260, and 300 × 200
        // again in the middle of the draw (the callback), after the driver took the size.
        WindowSize back{window, kFrameWidth, kFrameHeight};
        QuadFrame resized_in_the_draw(ImVec2(kFrameWidth, kFrameHeight), kTopLeftQuad, kBlueQuad,
                                      [](const ImDrawList*, const ImDrawCmd* command) {
                                          EXPECT_TRUE(resize_window(*static_cast<WindowSize*>(command->UserCallbackData)));
                                      },
                                      &back);
        presenter.present(resized_in_the_draw.data, kRedClear);
        // The next frame, the same picture.
        QuadFrame next(ImVec2(kFrameWidth, kFrameHeight), kTopLeftQuad, kBlueQuad);
        presenter.present(next.data, kRedClear);

        // No strip of an earlier picture at the top, the quad in its place.
        EXPECT_TRUE(shows_quad_frame_soon(session(), id, kFrameWidth, kFrameHeight));
    }
    ImGui_ImplOpenGL3_Shutdown();
    glfwDestroyWindow(window);
}

// A window manager gives a window another size as it maps it, after the program made the GL
// context current on the window and before its first frame (Mesa's drivers sized the back
// buffer then, and keep that size until a swap), or later, over its first frames; smaller
// (a short laptop screen, a panel) or larger (a tiling layout). Every frame shows at the
// window's size from its top-left corner, and no request is out of range (an X error would
// end this test's process).
TEST_F(InProcessWindow, AWindowResizedAfterItsContextWasMadeCurrentShowsEveryFrameAtItsSizeAndPlace) {
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    struct Case {
        const char* what;
        int frames_before;  // frames shown at the size the window was made with
        int width, height;
    };
    const Case cases[] = {
        {"smaller before the first frame", 0, 460, 743},
        {"wider and lower before the first frame", 0, 1262, 690},
        {"larger before the first frame", 0, 620, 900},
        {"smaller after the first frame", 1, 440, 600},
        {"wider and lower after two frames", 2, 1262, 690},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, c.what, nullptr, nullptr);
        ASSERT_TRUE(window);
        glfwMakeContextCurrent(window);
        const std::string id = window_id(session(), c.what);
        ASSERT_FALSE(id.empty());
        HeadlessImGui imgui(ImVec2(kWidth, kHeight));
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
        ImGui_ImplOpenGL3_NewFrame();
        {
            FramePresenter presenter(window);
            for (int i = 0; i < c.frames_before; ++i) {
                // Frames that differ (the quad moves), each shown at the size it was made with.
                QuadFrame frame(ImVec2(kWidth, kHeight), ImVec4(10.0f + i, 10.0f, 30.0f + i, 30.0f), kBlueQuad);
                presenter.present(frame.data, kRedClear);
            }
            ASSERT_TRUE(resize_window({window, c.width, c.height}));
            QuadFrame resized(ImVec2(static_cast<float>(c.width), static_cast<float>(c.height)), kTopLeftQuad, kBlueQuad);
            presenter.present(resized.data, kRedClear);
            EXPECT_TRUE(shows_quad_frame_soon(session(), id, c.width, c.height));
            // Changes after it are drawn as parts again (from the second on: the first one
            // after a whole frame drawn while the size was taken has nothing to compare with),
            // in their place too.
            const ImVec2 size(static_cast<float>(c.width), static_cast<float>(c.height));
            QuadFrame tinted(size, kTopLeftQuad, IM_COL32(40, 60, 221, 255));
            presenter.present(tinted.data, kRedClear);
            QuadFrame back(size, kTopLeftQuad, kBlueQuad);
            presenter.present(back.data, kRedClear);
            EXPECT_EQ(presenter.last_plan().kind, Kind::Part);
            EXPECT_TRUE(shows_quad_frame_soon(session(), id, c.width, c.height));
        }
        ImGui_ImplOpenGL3_Shutdown();
        glfwDestroyWindow(window);
    }
}

// A page that stands still for a while, then changes once, then is unmapped and mapped again
// from outside; it counts the frames the shell showed in each stretch.
class StillPageApp final : public ShellApp {
public:
    struct Counts {
        uint64_t while_still = 0, after_the_change = 0, after_remapping = 0;
        std::optional<Image> remapped;
        bool timed_out = false;
    };
    StillPageApp(const DesktopSession& session, Counts& counts) : session_(session), counts_(counts) {}
    ~StillPageApp() override {
        if (outside_.joinable()) outside_.join();
    }

    void update(Shell& shell) override {
        ++frames_;
        shell.set_clear_colour(ImVec4(200 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1.0f));
        shell.request_repaint_after(20ms);
        if (frames_ == 10) mark_ = shell.frames_shown();  // ImGui's first frames settle the layout
        if (frames_ == 40) {
            counts_.while_still = shell.frames_shown() - mark_;
            mark_ = shell.frames_shown();
            text_ = "changed";
        }
        if (frames_ == 45) {
            counts_.after_the_change = shell.frames_shown() - mark_;
            mark_ = shell.frames_shown();
            outside_ = std::thread([this] {
                const std::string id = session_.run({"xdotool", "search", "--class", "velmaron-redraw-test"});
                const std::string window = id.substr(0, id.find('\n'));
                session_.run({"xdotool", "windowunmap", "--sync", window});
                session_.run({"xdotool", "windowmap", "--sync", window});
                remapped_ = true;
                glfwPostEmptyEvent();
                // The picture once the window has shown a frame since.
                while (!redrawn_ && !closing_) std::this_thread::sleep_for(10ms);
                counts_.remapped = screenshot(session_, window);
                done_ = true;
                glfwPostEmptyEvent();
            });
        }
        if (remapped_ && shell.frames_shown() > mark_) redrawn_ = true;
        if (done_) {
            counts_.after_remapping = shell.frames_shown() - mark_;
            shell.close();
        }
        if (frames_ > 2000) {  // 40 s: a loop that no longer draws must not hang the test
            counts_.timed_out = closing_ = true;
            shell.close();
        }
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("page");
        ImGui::TextUnformatted(text_.c_str());
        ImGui::End();
    }

private:
    const DesktopSession& session_;
    Counts& counts_;
    int frames_ = 0;
    uint64_t mark_ = 0;
    std::string text_ = "still";
    std::thread outside_;
    std::atomic<bool> remapped_{false}, redrawn_{false}, done_{false}, closing_{false};
};

TEST_F(InProcessWindow, AStillPageIsShownOnceAChangeAtOnceAndAWindowMappedAgainIsDrawnAgain) {
    WindowSettings settings;
    settings.title = "redraw test";
    settings.app_id = "velmaron-redraw-test";
    settings.width = 300;
    settings.height = 200;
    settings.min_width = settings.min_height = 100;
    StillPageApp::Counts counts;
    Status ran = run_shell_window(settings, [&](Shell&) { return std::make_unique<StillPageApp>(session(), counts); });
    ASSERT_TRUE(ran.ok()) << ran.error_text();
    ASSERT_FALSE(counts.timed_out);
    EXPECT_EQ(counts.while_still, 0u);     // 30 frames, all the same picture
    EXPECT_EQ(counts.after_the_change, 1u);  // the changed one
    EXPECT_GE(counts.after_remapping, 1u);   // the same picture again, for the emptied window
    ASSERT_TRUE(counts.remapped);
    EXPECT_EQ(counts.remapped->at(counts.remapped->width - 2, counts.remapped->height - 2), (Rgb8{200, 40, 40}));
}

// The real program.

constexpr Rgb8 kDarkPanelPixel{22, 22, 22};
constexpr Rgb8 kWaitingDot{150, 150, 150};
constexpr Rgb8 kGreen{46, 170, 90};
constexpr int kDotBlock = 7;

class RealProgram : public ::testing::Test {};

bool shows_the_waiting_page(const Image& image) {
    return image.at(2, 2) == kDarkPanelPixel && image.at(image.width - 3, image.height - 3) == kDarkPanelPixel &&
           image.has_solid_block(kWaitingDot, kDotBlock);
}

TEST_F(RealProgram, AfterTheWindowWasUnmappedMinimisedOrResizedItsPageIsDrawnAgain) {
    DesktopSession session({.display = true, .window_manager = true});
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    ASSERT_TRUE(wait_for_image(session, id, shows_the_waiting_page));

    // The X server keeps no copy of an unmapped window's pixels: the page has to be drawn
    // again, though not one of them has changed.
    session.run({"xdotool", "windowunmap", "--sync", id});
    session.run({"xdotool", "windowmap", "--sync", id});
    EXPECT_TRUE(wait_for_image(session, id, shows_the_waiting_page));

    ASSERT_TRUE(eventually([&] {
        session.run({"xdotool", "windowminimize", id});
        return xprop(session, id, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    }));
    send_control("VXC1-SHOW");
    EXPECT_TRUE(wait_for_image(session, id, shows_the_waiting_page));

    // Resized, once and then in a burst as a dragged edge does it: laid out and drawn to the
    // last size's corner.
    session.run({"xdotool", "windowsize", "--sync", id, "600", "900"});
    std::optional<Image> shot =
        wait_for_image(session, id, [](const Image& i) { return i.width == 600 && shows_the_waiting_page(i); });
    ASSERT_TRUE(shot);
    EXPECT_EQ(std::make_pair(shot->width, shot->height), std::make_pair(600, 900));
    EXPECT_TRUE(shows_the_waiting_page(*shot));
    std::vector<std::string> burst = {"xdotool"};
    for (int i = 0; i < 60; ++i) {
        const std::vector<std::string> step = {"windowsize", id, std::to_string(400 + (i * 37) % 500),
                                               std::to_string(520 + (i * 53) % 480), "sleep", i % 3 ? "0.01" : "0"};
        burst.insert(burst.end(), step.begin(), step.end());
    }
    session.run(burst);
    session.run({"xdotool", "windowsize", "--sync", id, "500", "600"});
    shot = wait_for_image(session, id, [](const Image& i) { return i.width == 500 && shows_the_waiting_page(i); });
    ASSERT_TRUE(shot) << receiver.err();
    EXPECT_EQ(std::make_pair(shot->width, shot->height), std::make_pair(500, 600));
    EXPECT_TRUE(receiver.running()) << receiver.err();
}

// The first row that holds anything but the panel: the top of the page's header.
int first_drawn_row(const Image& image) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) != kDarkPanelPixel) return y;
        }
    }
    return image.height;
}

// The Mic boost slider's whole rail, whatever its value: from its unfilled part, or where that
// is short, from its filled part.
std::optional<Box> mic_boost_rail(const Image& image) {
    constexpr Rgb8 kFilledOnDarkCard{64, 170, 214};
    const int length = static_cast<int>(kSliderLength);
    if (const std::optional<Box> unfilled = dark_slider_rail(image)) {
        return Box{unfilled->x1 - length + 1, unfilled->y0, unfilled->x1, unfilled->y1};
    }
    const std::optional<Box> filled = image.bounding_box_of_runs([&](Rgb8 c) { return c == kFilledOnDarkCard; }, 100);
    if (!filled || filled->height() < 4) return std::nullopt;
    return Box{filled->x0, filled->y0, filled->x0 + length - 1, filled->y1};
}

std::string saved_gain(double gain) {
    std::ostringstream text;
    text << "gain=" << gain << "\nprefill_ms=100\ndevice=\n";
    return text.str();
}

// Openings of the real program's window one after another (the start, then Show, as from the
// tray), each checked at whatever size its window manager gives it: the page drawn from the
// window's top-left corner at the window's size (the panel at the corner, no band above the
// header, the header where it is in a window left at the size it asked for), and a click where
// the Mic boost rail is drawn moving the slider there.
class Openings {
public:
    explicit Openings(const DesktopSession& session) : session_(session) { write_settings(session, "gain=1\n"); }

    // Opens the window and checks it, once it has the size the window manager was told to
    // give it, when one was. Its id, or empty after a failure.
    std::string open_and_check(std::optional<std::pair<int, int>> given = std::nullopt) {
        if (!receiver_) {
            receiver_.emplace(receiver_argv("--gui"), session_.child_options());
        } else {
            send_control("VXC1-SHOW");
        }
        const std::string id = wait_for_window(session_);
        if (id.empty()) {
            ADD_FAILURE() << "no window\n" << receiver_->err() << session_.logs();
            return {};
        }
        std::pair<int, int> size;
        std::optional<Box> rail;
        const auto drawn_in_place = [&](const Image& image) {
            size = inner_size(session_, id);
            return (!given || size == *given) && std::make_pair(image.width, image.height) == size &&
                   image.at(2, 2) == kDarkPanelPixel &&
                   (!header_row_ || first_drawn_row(image) == *header_row_) && (rail = mic_boost_rail(image));
        };
        std::optional<Image> shot = wait_for_image(session_, id, drawn_in_place, 15s);
        if (!shot) {
            shot = screenshot(session_, id);
            ADD_FAILURE() << "the window is " << size.first << " x " << size.second << "; "
                          << (shot ? std::to_string(shot->width) + " x " + std::to_string(shot->height) +
                                         " shown, top-left " + ::testing::PrintToString(shot->at(2, 2)) +
                                         ", header at row " + std::to_string(first_drawn_row(*shot))
                                   : "no screenshot")
                          << "\n" << receiver_->err();
            return {};
        }
        if (!header_row_) header_row_ = first_drawn_row(*shot);

        // The far end of the rail from where the slider stands: to the top, or back to 1.
        gain_ = gain_ == kMicBoostGrid.min ? kMicBoostGrid.max : kMicBoostGrid.min;
        const int x = gain_ == kMicBoostGrid.min ? rail->x0 + 2 : rail->x1 - 2;
        click(session_, id, {x, rail->centre().second});
        if (!eventually([&] { return read_file(settings_file(session_)) == saved_gain(gain_); })) {
            ADD_FAILURE() << "a click at (" << x << ", " << rail->centre().second << ") left "
                          << read_file(settings_file(session_));
            return {};
        }
        return id;
    }

    // After the window has been closed: it went, and the receiver runs on.
    void expect_closed() {
        EXPECT_TRUE(eventually([&] { return velmaron_windows(session_).empty(); })) << receiver_->err();
        EXPECT_TRUE(receiver_->running()) << receiver_->err();
    }

    void quit() {
        send_control("VXC1-QUIT");
        EXPECT_EQ(receiver_->wait_exit(30s), 0) << receiver_->err();
    }

private:
    const DesktopSession& session_;
    std::optional<Child> receiver_;
    std::optional<int> header_row_;  // the first opening's
    double gain_ = kMicBoostGrid.min;
};

// Window managers give a window another size than it asked for as they map it, or over its
// first frames: a short laptop screen or a panel makes it smaller, a tiling layout wider and
// lower. A window manager of the test's own does so at each of those moments, the first
// opening left at the size it asked for.
TEST_F(RealProgram, EveryOpeningIsDrawnAtTheSizeTheWindowManagerGivesAndTakesClicksWhereItIsDrawn) {
    DesktopSession session({.display = true});
    ResizingWindowManager manager(session.display());
    using Moment = ResizingWindowManager::Moment;
    struct Opening {
        const char* what;
        ResizingWindowManager::Answer answer;
    };
    const Opening openings[] = {
        {"as it asks", {Moment::Never, kWidth, kHeight}},
        {"smaller as it maps", {Moment::BeforeMapping, 460, 743}},
        {"tiled, wider and lower, as it maps", {Moment::BeforeMapping, 1262, 690}},
        {"smaller once mapped", {Moment::AfterMapping, 460, 700}},
        {"larger once mapped", {Moment::AfterMapping, 620, 900}},
        {"smaller a few frames in", {Moment::FramesLater, 440, 640}},
        {"tiled a few frames in", {Moment::FramesLater, 1262, 690}},
        {"smaller as it maps, again", {Moment::BeforeMapping, 460, 743}},
        {"tiled as it maps, again", {Moment::BeforeMapping, 1262, 690}},
    };
    Openings windows(session);
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.what);
        manager.answer(opening.answer);
        const std::pair<int, int> given(opening.answer.width, opening.answer.height);
        const std::string id = windows.open_and_check(given);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(inner_size(session, id), given);
        manager.close(id);
        windows.expect_closed();
    }
    windows.quit();
}

// The same under real window managers on a laptop's screen, 1366 × 768: openbox makes the
// window shorter to fit it, i3 tiles it over the whole screen.
class RealWindowManager : public ::testing::TestWithParam<bool> {};

TEST_P(RealWindowManager, EveryOpeningOnALaptopScreenIsDrawnInPlaceAndTakesClicksWhereItIsDrawn) {
    DesktopSession session({.display = true, .screen = "1366x768", .window_manager = true, .tiling = GetParam()});
    Openings windows(session);
    for (int opening = 1; opening <= 6; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        const std::string id = windows.open_and_check();
        ASSERT_FALSE(id.empty());
        EXPECT_NE(inner_size(session, id), std::make_pair(kWidth, kHeight)) << "the window manager left it as it asked";
        session.run({"wmctrl", "-c", "Velmaron"});
        windows.expect_closed();
    }
    windows.quit();
}

INSTANTIATE_TEST_SUITE_P(Managers, RealWindowManager, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "I3" : "Openbox"; });

// The green part of the meter: the widest run of the green at least 20 pixels long.
int meter_width(const Image& image) {
    std::optional<Box> fill = image.bounding_box_of_runs([](Rgb8 c) { return c == kGreen; }, 20);
    return fill ? fill->width() : 0;
}

TEST_F(RealProgram, TheMeterFollowsTheLevelWhileThePhoneStreamsAndEmptiesWhenItStops) {
    PipeWireStack stack;
    DesktopSession session({.display = true, .window_manager = true, .base_env = stack.env()});
    Child receiver(receiver_argv("--gui"), session.child_options());
    const std::string id = wait_for_window(session);
    ASSERT_FALSE(id.empty()) << receiver.err() << session.logs();
    ASSERT_TRUE(wait_for_image(session, id, shows_the_waiting_page));

    // Every sample the same: the meter stands still at the level's width.
    int low = 0, high = 0;
    {
        Child sender({VELMARON_SENDER, "--count", "0", "--constant", "1000"});
        std::optional<Image> shot = wait_for_image(session, id, [&](const Image& i) { return meter_width(i) > 0; });
        ASSERT_TRUE(shot) << receiver.err();
        low = meter_width(*shot);
    }
    {
        Child sender({VELMARON_SENDER, "--count", "0", "--constant", "4000"});
        std::optional<Image> shot = wait_for_image(session, id, [&](const Image& i) { return meter_width(i) > low + 20; });
        ASSERT_TRUE(shot) << "the meter stayed " << low << " wide";
        high = meter_width(*shot);
    }
    EXPECT_GT(high, low + 20);
    // No more datagrams: the meter empties and the dot turns grey.
    std::optional<Image> stopped = wait_for_image(session, id, [](const Image& i) {
        return meter_width(i) == 0 && i.has_solid_block(kWaitingDot, kDotBlock);
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(meter_width(*stopped), 0);
    EXPECT_FALSE(stopped->has_solid_block(kGreen, kDotBlock));
}

}  // namespace
}  // namespace velmaron::testing
