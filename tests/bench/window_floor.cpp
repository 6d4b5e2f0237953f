// The floor for the window benchmark: the plainest Dear ImGui + GLFW + OpenGL 3 program that
// draws a page like the receiver's (a logo, a heading, three rounded cards with text, a status
// dot, a level meter, buttons, a slider and a check box, a collapsed header and a footer) in
// a 460 × 780 window, at 20 frames a second, the way the toolkit's own example does it: every
// frame cleared, rendered and swapped. It uses nothing of the receiver's code, so it shows what
// any program built on the same toolkit costs on the same display and renderer.
//
// Run: DISPLAY=... build/velmaron-bench-window-floor [--light]

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Sets up one window, its GL context and an ImGui context, loads the fonts and a logo texture
// once, then rebuilds the whole page whenever a 50 ms deadline has passed. main owns the slider
// and check box values and passes them by reference to draw_page, which hands its three main
// sections to card for their backgrounds. The order is fixed: the GL context comes before the
// renderer backend and the texture, the ImGui context before the fonts, and teardown runs the
// other way round.
constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct Fonts {
    ImFont* body = nullptr;
    ImFont* heading = nullptr;
    ImFont* title = nullptr;
    ImFont* small = nullptr;
    ImFont* mono = nullptr;
};

Fonts load_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    Fonts fonts;
    if (FILE* f = std::fopen(kSans, "rb")) {
        std::fclose(f);
        fonts.body = io.Fonts->AddFontFromFileTTF(kSans, 14.5f);
        fonts.heading = io.Fonts->AddFontFromFileTTF(kSans, 22.0f);
        fonts.title = io.Fonts->AddFontFromFileTTF(kSans, 17.0f);
        fonts.small = io.Fonts->AddFontFromFileTTF(kSans, 12.0f);
        fonts.mono = io.Fonts->AddFontFromFileTTF(kMono, 14.0f);
    }
    // Without the sans file the five names share ImGui's one built-in font, so headings and small
    // text come out the same size.
    if (!fonts.body) fonts.body = fonts.heading = fonts.title = fonts.small = fonts.mono = io.Fonts->AddFontDefault();
    return fonts;
}

// A 128 × 128 logo: a rounded blue square, as an RGBA texture.
GLuint make_logo() {
    std::vector<unsigned char> rgba(128 * 128 * 4);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            unsigned char* p = &rgba[(y * 128 + x) * 4];
            // How far the pixel lies beyond an inner square reaching 44 from the centre; with a
            // corner radius of 20 (20² = 400) the shape just fills the 128 pixels. At (0, 64) dx
            // is 19.5 and dy 0, 380.25 in all, so opaque; at (0, 0) both are 19.5, 760.5 in all,
            // so transparent.
            const float dx = std::fmax(std::fabs(x - 63.5f) - 44.0f, 0.0f), dy = std::fmax(std::fabs(y - 63.5f) - 44.0f, 0.0f);
            const bool inside = dx * dx + dy * dy < 400.0f;
            p[0] = 30, p[1] = static_cast<unsigned char>(120 + y / 2), p[2] = 220, p[3] = inside ? 255 : 0;
        }
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // No mipmaps are uploaded and GL's default minifying filter needs them, so without this line
    // the texture would be incomplete and not show the logo.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 128, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return id;
}

// A filled, rounded card behind what `body` draws, the width of the column.
template <class Body>
void card(float width, ImU32 fill, Body&& body) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The card's height is known only after the body has run, so the body goes to channel 1 and
    // the background, added later, to channel 0; the merge puts the background underneath. Splits
    // of one draw list do not nest, so a body must not call card itself.
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + 14.0f, start.y + 10.0f));
    ImGui::BeginGroup();
    // Wraps 14 pixels short of the card's right edge: with width 424 and the column at x 18 the
    // cursor is at 32, the wrap at 428 and the edge at 442.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 28.0f);
    body();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so this is the lowest edge of what the body
    // laid out plus 10 pixels of padding.
    const float bottom = ImGui::GetItemRectMax().y + 10.0f;
    list->ChannelsSetCurrent(0);
    list->AddRectFilled(start, ImVec2(start.x + width, bottom), fill, 8.0f);
    list->AddRect(start, ImVec2(start.x + width, bottom), IM_COL32(60, 60, 60, 255), 8.0f);
    list->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
    ImGui::Dummy(ImVec2(width, 8.0f));
}

void draw_page(const Fonts& fonts, GLuint logo, float meter, float& boost, bool& sign_in, bool light) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f, 18.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, light ? IM_COL32(244, 244, 244, 255) : IM_COL32(22, 22, 22, 255));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // Begin has already taken the padding and painted the background colour, so popping here keeps
    // both from reaching anything drawn later.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImU32 card_fill = light ? IM_COL32(255, 255, 255, 255) : IM_COL32(34, 34, 34, 255);

    ImGui::Image(reinterpret_cast<void*>(static_cast<uintptr_t>(logo)), ImVec2(44.0f, 44.0f));
    ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::PushFont(fonts.heading);
    ImGui::TextUnformatted("Floor");
    ImGui::PopFont();
    ImGui::TextDisabled("A page like the receiver's, drawn plainly");
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0.0f, 8.0f));

    card(width, card_fill, [&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        list->AddCircleFilled(ImVec2(at.x + 6.0f, at.y + 10.0f), 6.0f, IM_COL32(46, 170, 90, 255));
        ImGui::SetCursorScreenPos(ImVec2(at.x + 22.0f, at.y));
        ImGui::PushFont(fonts.title);
        ImGui::TextUnformatted("Streaming from your phone");
        ImGui::PopFont();
        ImGui::TextDisabled("Connected to 127.0.0.1");
        const ImVec2 bar = ImGui::GetCursorScreenPos();
        const float bar_width = width - 28.0f;
        list->AddRectFilled(bar, ImVec2(bar.x + bar_width, bar.y + 10.0f), IM_COL32(60, 60, 60, 255), 3.0f);
        list->AddRectFilled(bar, ImVec2(bar.x + bar_width * meter, bar.y + 10.0f), IM_COL32(46, 170, 90, 255), 3.0f);
        // Draw list calls do not move the cursor; this reserves the bar's height so that the
        // card's bottom falls below it.
        ImGui::Dummy(ImVec2(bar_width, 10.0f));
    });
    card(width, card_fill, [&] {
        ImGui::PushFont(fonts.title);
        ImGui::TextUnformatted("Use it in your apps");
        ImGui::PopFont();
        ImGui::TextWrapped("In Zoom, Teams, Discord or OBS, choose this microphone:");
        ImGui::PushFont(fonts.mono);
        ImGui::TextUnformatted("Floor");
        ImGui::PopFont();
        ImGui::SameLine();
        ImGui::Button("Copy");
        ImGui::TextDisabled("No app is using the microphone yet");
        ImGui::SetNextItemWidth(220.0f);
        ImGui::SliderFloat("Mic boost", &boost, 1.0f, 10.0f, "%.1f×");
        ImGui::PushFont(fonts.small);
        ImGui::TextDisabled("Raise it if people say you sound quiet.");
        ImGui::PopFont();
    });
    card(width, card_fill, [&] {
        ImGui::PushFont(fonts.title);
        ImGui::TextUnformatted("General");
        ImGui::PopFont();
        ImGui::Checkbox("Start when I sign in", &sign_in);
        ImGui::PushFont(fonts.small);
        ImGui::TextWrapped("Closing this window keeps the program running in the background. Open it again to see "
                           "this window.");
        ImGui::PopFont();
    });
    ImGui::CollapsingHeader("Advanced");
    ImGui::TextUnformatted("Setup guide");
    ImGui::SameLine();
    ImGui::PushFont(fonts.small);
    ImGui::TextDisabled("v0.0.0");
    ImGui::PopFont();
    // The offset counts from the window's left edge, so Quit starts at 314 when width is 424.
    ImGui::SameLine(width - 110.0f);
    ImGui::Button("Quit");
    ImGui::End();
}

}  // namespace

int main(int argc, char** argv) {
    const bool light = argc > 1 && std::strcmp(argv[1], "--light") == 0;
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "velmaron-floor");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "velmaron-floor");
    GLFWwindow* window = glfwCreateWindow(460, 780, "Floor", nullptr, nullptr);
    if (!window) return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    ImGui::CreateContext();
    // Keeps ImGui from reading or writing imgui.ini, so a run starts the same whatever came
    // before.
    ImGui::GetIO().IniFilename = nullptr;
    if (light) ImGui::StyleColorsLight();
    else ImGui::StyleColorsDark();
    ImGui::GetStyle().FrameRounding = 6.0f;
    ImGui::GetStyle().FramePadding = ImVec2(12.0f, 5.0f);
    const Fonts fonts = load_fonts();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    const GLuint logo = make_logo();

    float boost = 1.0f;
    bool sign_in = false;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (!glfwWindowShouldClose(window)) {
        const double wait = std::chrono::duration<double>(next - std::chrono::steady_clock::now()).count();
        if (wait > 0.0) glfwWaitEventsTimeout(wait);
        else glfwPollEvents();
        // Events such as mouse moves do not raise the frame rate; the jump goes back through the
        // close check, so closing need not wait for the next frame.
        if (std::chrono::steady_clock::now() < next) continue;  // woken early by an event
        // Counted from now and not from the old deadline: a frame due at 100 ms but begun at 103
        // puts the next at 153, so lost time is not made up by a burst.
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);

        // Both backends go first because ImGui::NewFrame reads the display size, time step and
        // input that the GLFW one supplies.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        const float seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
        // The meter swings between 0.3 and 0.9 about once every 0.9 s (2π / 7), near 18 frames, so
        // the bar keeps changing.
        draw_page(fonts, logo, 0.6f + 0.3f * std::sin(seconds * 7.0f), boost, sign_in, light);
        ImGui::Render();

        int fb_width = 0, fb_height = 0;
        // Measured in pixels, which can differ from the 460 × 780 window size on a scaled display.
        glfwGetFramebufferSize(window, &fb_width, &fb_height);
        glViewport(0, 0, fb_width, fb_height);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }
    glDeleteTextures(1, &logo);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
