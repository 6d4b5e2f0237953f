// How much of a frame the window draws, decided on the real page's draw data in a headless
// ImGui context: nothing while nothing changes, the meter's rectangle while only the meter
// moves, the whole frame for whatever the triangles cannot show; and the clip rectangles that
// make the renderer draw exactly that rectangle.

#include "headless_page.hpp"
#include "ui/shell/redraw_plan.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velmaron {
// Readable failures.
void PrintTo(const PixelRect& r, std::ostream* os) { *os << "{x " << r.x << ", y " << r.y << ", " << r.w << " x " << r.h << "}"; }
void PrintTo(RedrawPlan::Kind kind, std::ostream* os) {
    *os << (kind == RedrawPlan::Kind::Nothing ? "Nothing" : kind == RedrawPlan::Kind::Whole ? "Whole" : "Part");
}
}  // namespace velmaron

namespace velmaron::testing {
namespace {

using namespace std::chrono_literals;
using Kind = RedrawPlan::Kind;

const ImVec4 kDarkPanel(22 / 255.0f, 22 / 255.0f, 22 / 255.0f, 1.0f);

void stream(HeadlessPage& page, float meter) {
    page.app.last_packets = 10;
    page.app.packets_changed_at = page.now - 100ms;
    page.app.meter = meter;
}

std::optional<DrawnItem> find_text(const HeadlessPage& page, std::string_view text) {
    for (const DrawnItem& item : page.items) {
        if (item.name == "text" && item.shown == text) return item;
    }
    return std::nullopt;
}

ImDrawData& drawn(HeadlessPage& page) {
    page.frame();
    return *ImGui::GetDrawData();
}

// The item's rectangle in framebuffer pixels, bottom-up as the plan's areas are.
PixelRect pixels_of(const DrawnItem& item, const ImDrawData& data) {
    const int fb_height = framebuffer_rect(data).h;
    const int top = static_cast<int>(item.min.y), bottom = static_cast<int>(item.max.y);
    return {static_cast<int>(item.min.x), fb_height - bottom, static_cast<int>(item.max.x - item.min.x), bottom - top};
}

TEST(RedrawPlan, AStillPageIsDrawnOnceAndAMovingMeterOnlyWhereItMoves) {
    HeadlessPage page(make_desktop_state());
    stream(page, 0.5f);
    RedrawPlanner planner;
    RedrawPlan first = planner.plan(drawn(page), kDarkPanel, true);
    EXPECT_EQ(first.kind, Kind::Whole);
    EXPECT_EQ(first.area, framebuffer_rect(*ImGui::GetDrawData()));
    EXPECT_EQ(planner.plan(drawn(page), kDarkPanel, true).kind, Kind::Nothing);
    EXPECT_EQ(planner.plan(drawn(page), kDarkPanel, true).kind, Kind::Nothing);

    for (float meter : {0.55f, 0.2f, 0.9f}) {
        SCOPED_TRACE(meter);
        page.app.meter = meter;
        ImDrawData& data = drawn(page);
        const RedrawPlan moved = planner.plan(data, kDarkPanel, true);
        ASSERT_EQ(moved.kind, Kind::Part);
        // The bar (10 high, the column wide) and a pixel around it; not the title above it.
        EXPECT_LE(moved.area.h, 14);
        EXPECT_LE(moved.area.w, static_cast<int>(HeadlessPage::kColumnWidth) + 4);
        const std::optional<DrawnItem> title = find_text(page, "Streaming from your phone");
        ASSERT_TRUE(title);
        EXPECT_TRUE(intersection(moved.area, pixels_of(*title, data)).empty());
        EXPECT_EQ(planner.plan(drawn(page), kDarkPanel, true).kind, Kind::Nothing);
    }
}

TEST(RedrawPlan, ATextOfAnotherLengthRedrawsItsCardNotThePageBelow) {
    HeadlessPage page(make_desktop_state());
    stream(page, 0.5f);
    RedrawPlanner planner;
    planner.plan(drawn(page), kDarkPanel, true);
    page.app.shared->records.receiver.stats->muted = true;  // "Your phone is muted": another title, detail and colour
    ImDrawData& data = drawn(page);
    ASSERT_TRUE(page.shows_text("Your phone is muted"));
    const RedrawPlan plan = planner.plan(data, kDarkPanel, true);
    ASSERT_EQ(plan.kind, Kind::Part);
    const std::optional<DrawnItem> quit = page.find("quit");
    ASSERT_TRUE(quit);
    EXPECT_TRUE(intersection(plan.area, pixels_of(*quit, data)).empty());
}

TEST(RedrawPlan, WhatTheTrianglesCannotShowIsDrawnWhole) {
    struct Case {
        const char* what;
        std::function<void(HeadlessPage&, RedrawPlanner&, ImVec4&, bool&)> change;
    };
    const std::vector<Case> cases = {
        {"the picture on the screen was lost", [](HeadlessPage&, RedrawPlanner& p, ImVec4&, bool&) { p.forget_shown(); }},
        {"another clear colour (a theme change)",
         [](HeadlessPage&, RedrawPlanner&, ImVec4& clear, bool&) { clear = ImVec4(0.95f, 0.95f, 0.95f, 1.0f); }},
        {"another size", [](HeadlessPage&, RedrawPlanner&, ImVec4&, bool&) { ImGui::GetIO().DisplaySize.x += 20.0f; }},
        {"another scale",
         [](HeadlessPage&, RedrawPlanner&, ImVec4&, bool&) { ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2); }},
        {"parts cannot be kept", [](HeadlessPage&, RedrawPlanner&, ImVec4&, bool& parts) { parts = false; }},
        // As while the window's size settles. The marks kept are of the picture before that
        // frame: against them only the meter's stretch from 0.5 to 0.6 differs, and the bar
        // shown up to 0.9 would stay.
        {"a frame drawn whole without marks in between, the meter further up",
         [](HeadlessPage& page, RedrawPlanner& p, ImVec4& clear, bool&) {
             page.app.meter = 0.9f;
             p.plan(drawn(page), clear, false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessPage page(make_desktop_state());
        stream(page, 0.5f);
        RedrawPlanner planner;
        ImVec4 clear = kDarkPanel;
        bool parts = true;
        planner.plan(drawn(page), clear, parts);
        c.change(page, planner, clear, parts);
        page.app.meter = 0.6f;  // a small change besides
        ImDrawData& data = drawn(page);
        const RedrawPlan plan = planner.plan(data, clear, parts);
        EXPECT_EQ(plan.kind, Kind::Whole);
        EXPECT_EQ(plan.area, framebuffer_rect(data));
    }
}

TEST(ChangedArea, IsAroundWhatLiesBetweenTheCommonBeginningAndEnd) {
    const TriangleMark a{1, {0, 0, 10, 10}}, b{2, {20, 0, 10, 10}}, c{3, {40, 40, 5, 5}}, d{4, {100, 0, 10, 10}};
    const TriangleMark b_moved{2, {22, 0, 10, 10}};
    struct Case {
        const char* what;
        std::vector<TriangleMark> before, after;
        PixelRect area;
    };
    const std::vector<Case> cases = {
        {"the same", {a, b, c}, {a, b, c}, {}},
        {"one moved: where it was and where it is", {a, b, c}, {a, b_moved, c}, {20, 0, 12, 10}},
        {"one added in the middle, the rest shifted along", {a, c}, {a, b, c}, b.area},
        {"one gone at the end", {a, b, c}, {a, b}, c.area},
        {"two apart: everything between them", {a, b, c, d}, {a, b_moved, c, TriangleMark{5, d.area}}, {20, 0, 90, 45}},
        {"from nothing", {}, {a, b}, {0, 0, 30, 10}},
        // The first one drawn once more over a new one: where it is translucent its pixels are
        // blended twice now, outside the new one too.
        {"one drawn again over a new one", {a}, {a, b, a}, {0, 0, 30, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(changed_area(c.before, c.after), c.area);
    }
}

TEST(NarrowClipRects, TheRendererThenDrawsEachCommandsPixelsInsideTheAreaAndNoOthers) {
    for (float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        HeadlessPage page(make_desktop_state());
        stream(page, 0.5f);
        ImGui::GetIO().DisplaySize = ImVec2(460.0f / scale, 780.0f / scale);
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(scale, scale);
        ImDrawData& data = drawn(page);
        std::vector<ImVec4> before;
        std::vector<PixelRect> scissors;
        for (int l = 0; l < data.CmdListsCount; ++l) {
            for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
                before.push_back(cmd.ClipRect);
                scissors.push_back(renderer_scissor(data, cmd));
            }
        }
        for (const PixelRect area : {PixelRect{0, 0, 460, 780}, PixelRect{31, 517, 397, 13}, PixelRect{3, 7, 1, 1}}) {
            std::vector<ImVec4> saved;
            ASSERT_TRUE(narrow_clip_rects(data, area, saved));
            size_t i = 0;
            for (int l = 0; l < data.CmdListsCount; ++l) {
                for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
                    EXPECT_EQ(renderer_scissor(data, cmd), intersection(scissors[i++], area));
                }
            }
            restore_clip_rects(data, saved);
            i = 0;
            for (int l = 0; l < data.CmdListsCount; ++l) {
                for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
                    const ImVec4& was = before[i++];
                    EXPECT_TRUE(cmd.ClipRect.x == was.x && cmd.ClipRect.y == was.y && cmd.ClipRect.z == was.z &&
                                cmd.ClipRect.w == was.w);
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmaron::testing
