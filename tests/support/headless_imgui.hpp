#pragma once
// A headless ImGui context: no window, no GL, ImGui's default font, the window's style for the
// theme, a fixed display size. Each frame draws into one window that fills the display.
// Header only: for the targets that link the window's libraries.

#include "ui/page/style.hpp"

#include <imgui.h>

namespace velmaron::testing {

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 display_size, bool dark = true) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = display_size;
        io.DeltaTime = 0.05f;
        io.IniFilename = nullptr;
        // Keys reach ImGui by these indices into KeysDown (a back end would map its own codes).
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGui::GetStyle() = window_style(dark);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(context_); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    template <class Body>
    void frame(Body&& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        ImGui::Render();
    }

private:
    ImGuiContext* context_ = nullptr;
};

}  // namespace velmaron::testing
