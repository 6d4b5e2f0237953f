#pragma once
// The page in a headless ImGui context: no window, no GL, ImGui's default font, a fixed
// display size. Each frame records every control and text the page draws (through the
// page's item hook), so a test finds a control by name, clicks it through ImGui's own mouse
// input, and reads what the page shows. The page's clock, process replacement, link opening
// and window closing are replaced by the harness.

#include "support/desktop_state_fixture.hpp"
#include "ui/app_state.hpp"
#include "ui/main_page.hpp"
#include "ui/page_widgets.hpp"
#include "ui/style.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmaron::testing {

struct DrawnItem {
    std::string name;
    std::string shown;
    ImVec2 min, max;
    ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

struct ReplaceCall {
    std::string path;
    std::vector<std::string> argv;
};

class HeadlessPage {
public:
    static constexpr float kColumnWidth = 424.0f;

    explicit HeadlessPage(std::shared_ptr<DesktopState> shared, bool dark = true)
        : saved_hooks_(page_hooks()) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(460.0f, 1600.0f);  // tall enough that nothing is scrolled away
        io.DeltaTime = 0.05f;
        io.IniFilename = nullptr;
        // Keys reach ImGui by these indices into KeysDown (a back end would map its own codes).
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        if (dark) ImGui::StyleColorsDark();
        else ImGui::StyleColorsLight();
        apply_ui_style(ImGui::GetStyle(), dark);

        app.shared = std::move(shared);
        app.buffer_ms = app.shared->settings.prefill_ms;
        app.mic_boost = app.shared->settings.gain;
        app.last_frame_at = now;

        PageHooks& hooks = page_hooks();
        hooks.now = [this] { return now; };
        hooks.replace_process = [this](const std::string& path, const std::vector<std::string>& argv) {
            replaced.push_back({path, argv});
            return Error{"Permission denied (os error 13)"};
        };
        hooks.open_url = [this](const std::string& url) { opened_urls.push_back(url); };
        hooks.close_window = [this] { ++close_requests; };
        hooks.on_item = [this](std::string_view name, std::string_view shown, ImVec2 min, ImVec2 max) {
            items.push_back({std::string(name), std::string(shown), min, max});
        };
    }

    ~HeadlessPage() {
        page_hooks() = saved_hooks_;
        ImGui::DestroyContext(context_);
    }

    HeadlessPage(const HeadlessPage&) = delete;
    HeadlessPage& operator=(const HeadlessPage&) = delete;

    void frame() {
        items.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw_main_page(app, kColumnWidth);
        ImGui::End();
        ImGui::Render();
    }

    std::optional<DrawnItem> find(std::string_view name) const {
        for (const DrawnItem& item : items) {
            if (item.name == name) return item;
        }
        return std::nullopt;
    }

    // The plain texts of the last frame, in drawing order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const DrawnItem& item : items) {
            if (item.name == "text") out.push_back(item.shown);
        }
        return out;
    }

    bool shows_text(std::string_view text) const {
        for (const DrawnItem& item : items) {
            if (item.name == "text" && item.shown == text) return true;
        }
        return false;
    }

    // Press and release the left button at `at`: three frames (move, press, release).
    void click_at(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-1.0f, -1.0f);
        frame();
    }

    // Clicks the control drawn under `name` in the last frame (draws one first if none was).
    void click(std::string_view name) {
        if (items.empty()) frame();
        std::optional<DrawnItem> item = find(name);
        ASSERT_TRUE(item.has_value()) << "no control " << name;
        click_at(item->centre());
    }

    // Clicks a slider's rail of `grid` where its handle would stand for `value`: the handle
    // moves 2 points plus its radius in from each end of the rail.
    void click_slider(std::string_view name, const SliderGrid& grid, double value) {
        if (items.empty()) frame();
        std::optional<DrawnItem> item = find(name);
        ASSERT_TRUE(item.has_value()) << "no slider " << name;
        const float inset = 2.0f + kSliderHandleRadius;
        const float usable = item->max.x - item->min.x - 2.0f * inset;
        const float t = static_cast<float>((value - grid.min) / (grid.max - grid.min));
        click_at(ImVec2(item->min.x + inset + t * usable, item->centre().y));
    }

    // Text typed on the keyboard, one frame per character.
    void type(std::string_view text) {
        for (char c : text) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
            frame();
        }
    }

    // One key pressed and released.
    void press(ImGuiKey key) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[key] = true;
        frame();
        io.KeysDown[key] = false;
        frame();
    }

    AppState app;
    MonoInstant now = MonoInstant(std::chrono::hours(1));
    std::vector<DrawnItem> items;
    std::vector<ReplaceCall> replaced;
    std::vector<std::string> opened_urls;
    int close_requests = 0;

private:
    PageHooks saved_hooks_;
    ImGuiContext* context_ = nullptr;
};

}  // namespace velmaron::testing
