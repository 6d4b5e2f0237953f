// CPU cost of one frame of the window's page on a headless ImGui context (ImGui's default
// font, no GL): NewFrame, the page's layout and ImGui's Render, which builds the draw lists
// the renderer would upload. BM_EmptyFrame is the same frame without the page, so the
// difference is the page's own work.
// Run: build/page_frame_bench

#include "support/desktop_state_fixture.hpp"
#include "support/headless_imgui.hpp"
#include "ui/frame_rules.hpp"
#include "ui/page/app_state.hpp"
#include "ui/page/main_page.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>

namespace velmaron {
namespace {

using testing::HeadlessImGui;

const ImVec2 kWindowSize(460.0f, 780.0f);

std::shared_ptr<DesktopState> desktop_state(bool notices) {
    auto shared = testing::make_desktop_state();
    if (notices) {
        push_notice(*shared, Notice{"Velmaron is already running as a background service, so this window cannot get "
                                    "the audio. Switch to this window to see the status and change settings here.",
                                    std::nullopt, std::string("Use this window instead")});
        shared->source.audio_error->text = "Connection refused (os error 111)";
    }
    return shared;
}

// range(0): Advanced open; range(1): a stored notice and the PipeWire notice; the phone
// streaming, so the meter bar is filled.
void BM_PageFrame(benchmark::State& state) {
    HeadlessImGui context(kWindowSize);
    std::shared_ptr<DesktopState> shared = desktop_state(state.range(1) != 0);
    shared->records.receiver.stats->packets = 100;
    AppState app = new_app_state(shared, MonoClock::now(), read_receiver(shared->records));
    app.meter = 0.6f;
    const bool advanced = state.range(0) != 0;
    size_t vertices = 0;
    for (auto _ : state) {
        app.now = MonoClock::now();
        app.receiver = read_receiver(app.shared->records);  // the frame loop's reading, which the page draws from
        app.packets_changed_at = app.now;
        context.frame([&] {
            if (advanced) ImGui::GetStateStorage()->SetInt(ImGui::GetID("Advanced"), 1);
            draw_main_page(app, 424.0f);
        });
        vertices = static_cast<size_t>(ImGui::GetDrawData()->TotalVtxCount);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_PageFrame)->ArgNames({"advanced", "notices"})->Args({0, 0})->Args({1, 0})->Args({1, 1});

void BM_EmptyFrame(benchmark::State& state) {
    HeadlessImGui context(kWindowSize);
    for (auto _ : state) context.frame([] {});
}
BENCHMARK(BM_EmptyFrame);

}  // namespace
}  // namespace velmaron

BENCHMARK_MAIN();
