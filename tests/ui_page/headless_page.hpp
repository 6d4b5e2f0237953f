#pragma once
// The page in a headless ImGui context: no window, no GL, ImGui's default font, a fixed
// display size. Each frame records every control and text the page draws (through the
// context's item observer), so a test finds a control by name, clicks it through ImGui's own
// mouse input, and reads what the page shows. The frame's time is the harness's `now`; what
// the page asks for is carried out by the window's own code with stand-in actions that record
// the process replacement, the addresses opened and the window closing.

#include "support/desktop_state_fixture.hpp"
#include "support/headless_imgui.hpp"
#include "ui/frame_actions.hpp"
#include "ui/frame_rules.hpp"
#include "ui/page/app_state.hpp"
#include "ui/page/main_page.hpp"
#include "ui/page/page_widgets.hpp"
#include "ui/page/style.hpp"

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
        // Tall enough that nothing is scrolled away.
        : imgui_(ImVec2(460.0f, 1600.0f), dark), app(new_app_state(shared, now, read_receiver(shared->records))) {
        observer_ = [this](std::string_view name, std::string_view shown, ImVec2 min, ImVec2 max) {
            items.push_back({std::string(name), std::string(shown), min, max});
        };
        observe_items(&observer_);
        actions_.close_window = [this] { ++close_requests; };
        actions_.open_url = [this](const std::string& url) { opened_urls.push_back(url); };
        actions_.replace_process = [this](const std::string& path, const std::vector<std::string>& argv) {
            replaced.push_back({path, argv});
            return Error{"Permission denied (os error 13)"};
        };
    }

    HeadlessPage(const HeadlessPage&) = delete;
    HeadlessPage& operator=(const HeadlessPage&) = delete;

    void frame() {
        items.clear();
        app.now = now;
        app.receiver = read_receiver(app.shared->records);  // as the frame loop reads it
        PageRequests requests;
        imgui_.frame([&] { requests = draw_main_page(app, kColumnWidth); });
        carry_out(requests, app, actions_);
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

private:
    HeadlessImGui imgui_;  // first: the context outlives everything drawn in it

public:
    MonoInstant now = MonoInstant(std::chrono::hours(1));
    AppState app;
    std::vector<DrawnItem> items;
    std::vector<ReplaceCall> replaced;
    std::vector<std::string> opened_urls;
    int close_requests = 0;

private:
    ItemObserver observer_;
    FrameActions actions_;
};

}  // namespace velmaron::testing
