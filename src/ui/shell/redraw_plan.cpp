/*
 * Decides how much of an ImGui frame must be rasterised again, by comparing its draw data with
 * what the previous frame left on the screen. RedrawPlanner::plan first compares one hash of the
 * whole frame, then, if that differs, compares lists of per-triangle marks and takes the rectangle
 * around those that differ. Scissor rectangles are computed with the renderer's own float
 * arithmetic, and rectangles here are in bottom-up framebuffer pixels while clip rectangles stay
 * in top-down display coordinates. After a Part plan, narrow_clip_rects confines the draw data to
 * the rectangle, and restore_clip_rects puts the old values back from the same saved vector.
 */
#include "ui/shell/redraw_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

static_assert(IMGUI_VERSION_NUM == VELMARON_IMGUI_VERSION_NUM,
              "the redraw plan reads draw data as the Dear ImGui named in src/ui/shell/CMakeLists.txt builds it");

namespace velmaron {
namespace {

// The running state is shifted and multiplied at each step, so the order of the values counts: the
// same values mixed in another order normally give another hash.
uint64_t mix(uint64_t state, uint64_t value) {
    state ^= value + 0x9e3779b97f4a7c15ull + (state << 6) + (state >> 2);
    state *= 0xff51afd7ed558ccdull;
    return state ^ (state >> 33);
}

// Floats are taken by bit pattern, not by value: 0.0 and -0.0 count as different, which can at
// worst cause a needless redraw.
uint64_t bits(float value) {
    uint32_t out = 0;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

uint64_t bits(const ImVec2& v) { return bits(v.x) << 32 | bits(v.y); }

uint64_t bits(const void* pointer) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)); }

// A whole buffer through the standard library's byte hash (a few GB/s): the window's ~60 KB
// of vertices cost microseconds a frame.
template <class T>
uint64_t buffer_hash(const ImVector<T>& buffer) {
    // An empty ImVector may have a null Data pointer, which a string_view of length zero allows.
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.Data), buffer.size_in_bytes());
    return mix(uint64_t(buffer.Size), std::hash<std::string_view>{}(bytes));
}

uint64_t rect_bits(const PixelRect& r) {
    // Going through uint32_t first stops a negative coordinate from being sign-extended, which
    // would overwrite the other half of the 64-bit value.
    return mix(uint64_t(uint32_t(r.x)) << 32 | uint32_t(r.y), uint64_t(uint32_t(r.w)) << 32 | uint32_t(r.h));
}

uint64_t vertex_hash(const ImDrawVert& v) { return mix(mix(bits(v.pos), bits(v.uv)), v.col); }

// The float c for which the renderer's (c - offset) * scale is exactly `target`, found within
// a few steps of the nearest float to the exact quotient; none when there is no such float.
std::optional<float> exact_coordinate(float target, float offset, float scale) {
    // Written as a negation so that a NaN scale is turned away along with zero and negative ones.
    if (!(scale > 0.0f)) return std::nullopt;
    float c = target / scale + offset;
    for (int step = 0; step < 8; ++step) {
        const float got = (c - offset) * scale;
        if (got == target) return c;
        // Moves to the neighbouring float on the side that brings the result closer. With target
        // 150, offset 0 and scale 1.5 the quotient 100 already fits and no step is taken.
        c = std::nextafter(c, got < target ? INFINITY : -INFINITY);
    }
    return std::nullopt;
}

}  // namespace

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    // Rectangles that only touch share no pixel: x ranges 0..10 and 10..20 give x0 = x1 = 10,
    // hence the empty rectangle.
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect bounding_union(const PixelRect& a, const PixelRect& b) {
    // Empty inputs must leave before the minimum is taken: a default rectangle sits at 0,0 and
    // would stretch the union to that corner. changed_area relies on this when it starts from an
    // empty one.
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect framebuffer_rect(const ImDrawData& data) {
    // The cast drops the fraction: 1001 points at scale 1.5 make 1501.5, so 1501 pixels.
    return {0, 0, static_cast<int>(data.DisplaySize.x * data.FramebufferScale.x),
            static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y)};
}

uint64_t picture_hash(const ImDrawData& data, const ImVec4& clear_colour) {
    uint64_t hash = rect_bits(framebuffer_rect(data));
    hash = mix(hash, bits(ImVec2(clear_colour.x, clear_colour.y)));
    hash = mix(hash, bits(ImVec2(clear_colour.z, clear_colour.w)));
    hash = mix(hash, bits(data.DisplayPos));
    hash = mix(hash, bits(data.DisplaySize));
    hash = mix(hash, bits(data.FramebufferScale));
    hash = mix(hash, uint64_t(data.CmdListsCount));
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        hash = mix(hash, buffer_hash(list.VtxBuffer));
        hash = mix(hash, buffer_hash(list.IdxBuffer));
        hash = mix(hash, uint64_t(list.CmdBuffer.Size));
        // Field by field: the commands' padding bytes are nobody's business.
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            hash = mix(hash, bits(ImVec2(cmd.ClipRect.x, cmd.ClipRect.y)));
            hash = mix(hash, bits(ImVec2(cmd.ClipRect.z, cmd.ClipRect.w)));
            hash = mix(hash, bits(cmd.TextureId));
            hash = mix(hash, uint64_t(cmd.VtxOffset) << 32 | cmd.IdxOffset);
            hash = mix(hash, uint64_t(cmd.ElemCount));
            hash = mix(hash, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cmd.UserCallback)));
            hash = mix(hash, bits(cmd.UserCallbackData));
        }
    }
    return hash;
}

PixelRect renderer_scissor(const ImDrawData& data, const ImDrawCmd& command) {
    // As ImGui_ImplOpenGL3_RenderDrawData computes it, operation for operation, in floats.
    const int fb_height = static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y);
    const ImVec2 clip_off = data.DisplayPos;
    const ImVec2 clip_scale = data.FramebufferScale;
    const ImVec4& r = command.ClipRect;
    const ImVec2 clip_min((r.x - clip_off.x) * clip_scale.x, (r.y - clip_off.y) * clip_scale.y);
    const ImVec2 clip_max((r.z - clip_off.x) * clip_scale.x, (r.w - clip_off.y) * clip_scale.y);
    if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) return {};
    // The y axis is flipped here: with a height of 600 and scale 1, a clip from y 100 to 150
    // becomes y = 450, h = 50. Width and height are truncated from the float difference, not from
    // truncated edges: x from 10.6 to 20.4 gives x = 10, w = 9. The result may reach outside the
    // framebuffer, so mark_triangles intersects it.
    return {static_cast<int>(clip_min.x), static_cast<int>(fb_height - clip_max.y),
            static_cast<int>(clip_max.x - clip_min.x), static_cast<int>(clip_max.y - clip_min.y)};
}

bool mark_triangles(const ImDrawData& data, std::vector<TriangleMark>& marks) {
    marks.clear();
    const PixelRect framebuffer = framebuffer_rect(data);
    const ImVec2 offset = data.DisplayPos, scale = data.FramebufferScale;
    std::vector<uint64_t> vertex_hashes;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        vertex_hashes.resize(static_cast<size_t>(list.VtxBuffer.Size));
        // Hashed once per vertex of the list, since several triangles can share one through the
        // index buffer.
        for (int v = 0; v < list.VtxBuffer.Size; ++v) vertex_hashes[v] = vertex_hash(list.VtxBuffer[v]);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) return false;
            const PixelRect scissor = intersection(renderer_scissor(data, cmd), framebuffer);
            if (scissor.empty()) continue;
            // Index values and offsets are left out on purpose of the mark: vertices inserted
            // earlier in a list renumber later triangles without changing what these draw, and
            // they still compare equal.
            const uint64_t command_hash = mix(bits(cmd.TextureId), rect_bits(scissor));
            for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
                const ImDrawIdx* idx = &list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
                float x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
                uint64_t drawn = command_hash;
                for (int corner = 0; corner < 3; ++corner) {
                    const unsigned v = cmd.VtxOffset + idx[corner];
                    const ImVec2 pos = list.VtxBuffer[static_cast<int>(v)].pos;
                    const float px = (pos.x - offset.x) * scale.x;
                    const float py = static_cast<float>(framebuffer.h) - (pos.y - offset.y) * scale.y;
                    x0 = std::min(x0, px), x1 = std::max(x1, px);
                    y0 = std::min(y0, py), y1 = std::max(y1, py);
                    drawn = mix(drawn, vertex_hashes[v]);
                }
                // Every pixel the triangle can touch, with one to spare on each side.
                if (!(x0 >= -1e6f && x1 <= 1e6f && y0 >= -1e6f && y1 <= 1e6f)) {
                    x0 = y0 = -1e6f, x1 = y1 = 1e6f;  // not a number or far out: all of it
                }
                // For x from 10.2 to 12.7, left is 9 and the right edge 14, so the width is 5 and
                // pixels 9 to 13 are covered.
                const int left = static_cast<int>(std::floor(x0)) - 1, bottom = static_cast<int>(std::floor(y0)) - 1;
                const PixelRect bounds{left, bottom, static_cast<int>(std::ceil(x1)) + 1 - left,
                                       static_cast<int>(std::ceil(y1)) + 1 - bottom};
                const PixelRect area = intersection(bounds, scissor);
                if (!area.empty()) marks.push_back({drawn, area});
            }
        }
    }
    return true;
}

PixelRect changed_area(const std::vector<TriangleMark>& before, const std::vector<TriangleMark>& after) {
    // The tail may use only what the head has left of the shorter list, so no triangle is counted
    // in both. For A A before and A A A after, the head is 2, the tail 0, and only the third A of
    // the new frame counts as changed.
    const size_t shorter = std::min(before.size(), after.size());
    size_t head = 0;
    while (head < shorter && before[head] == after[head]) ++head;
    size_t tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
    PixelRect area;
    // Both frames contribute: the old areas hold pixels that have to be painted over, the new ones
    // pixels that have to appear.
    for (size_t i = head; i < before.size() - tail; ++i) area = bounding_union(area, before[i].area);
    for (size_t i = head; i < after.size() - tail; ++i) area = bounding_union(area, after[i].area);
    return area;
}

bool narrow_clip_rects(ImDrawData& data, const PixelRect& area, std::vector<ImVec4>& saved) {
    saved.clear();
    for (int l = 0; l < data.CmdListsCount; ++l) {
        // All rectangles are saved before the first is altered, so that a failure halfway can
        // restore every command. The order, list by list and command by command, is the one
        // restore_clip_rects reads back.
        for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) saved.push_back(cmd.ClipRect);
    }
    const float fb_height = static_cast<float>(framebuffer_rect(data).h);
    const ImVec2 offset = data.DisplayPos, scale = data.FramebufferScale;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
            const PixelRect target = intersection(renderer_scissor(data, cmd), area);
            if (target.empty()) {
                // Zero width and height make renderer_scissor return the empty rectangle for this
                // command.
                cmd.ClipRect = ImVec4(offset.x, offset.y, offset.x, offset.y);  // nothing: skipped
                continue;
            }
            // The clip rectangle is top-down in display coordinates; the scissor bottom-up.
            const std::optional<float> x0 = exact_coordinate(static_cast<float>(target.x), offset.x, scale.x);
            const std::optional<float> x1 = exact_coordinate(static_cast<float>(target.x + target.w), offset.x, scale.x);
            // The upper edge in display coordinates comes from the top of the bottom-up rectangle:
            // height 600 with y = 450, h = 50 gives 100 here and 150 for y1.
            const std::optional<float> y0 =
                exact_coordinate(fb_height - static_cast<float>(target.y + target.h), offset.y, scale.y);
            const std::optional<float> y1 = exact_coordinate(fb_height - static_cast<float>(target.y), offset.y, scale.y);
            if (x0 && x1 && y0 && y1) cmd.ClipRect = ImVec4(*x0, *y0, *x1, *y1);
            // Exact edges are not taken as proof: the renderer's arithmetic is run again on the
            // new clip rectangle and must give the target itself.
            if (!x0 || !x1 || !y0 || !y1 || renderer_scissor(data, cmd) != target) {
                restore_clip_rects(data, saved);
                return false;
            }
        }
    }
    return true;
}

void restore_clip_rects(ImDrawData& data, const std::vector<ImVec4>& saved) {
    size_t i = 0;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
            if (i < saved.size()) cmd.ClipRect = saved[i++];
        }
    }
}

RedrawPlan RedrawPlanner::plan(const ImDrawData& data, const ImVec4& clear_colour, bool parts_possible) {
    const uint64_t hash = picture_hash(data, clear_colour);
    // An unset hash equals no value, so nothing is skipped after forget_shown. The stored marks
    // remain valid on this return because the picture has not changed.
    if (shown_hash_ == hash) return {RedrawPlan::Kind::Nothing, {}};

    const PixelRect framebuffer = framebuffer_rect(data);
    RedrawPlan plan{RedrawPlan::Kind::Whole, framebuffer};
    const bool marked = parts_possible && mark_triangles(data, marks_);
    // A part needs marks for both frames, the same framebuffer and the same clear colour; a new
    // clear colour also alters pixels that no triangle touches.
    if (marked && shown_hash_ && shown_marked_ && framebuffer == shown_framebuffer_ &&
        std::memcmp(&clear_colour, &shown_clear_colour_, sizeof clear_colour) == 0) {
        // This can be empty although the hashes differ, for instance when only a command clipped
        // away entirely has changed; the plan then stays Whole.
        const PixelRect changed = intersection(changed_area(shown_marks_, marks_), framebuffer);
        // A change that covers most of the window is drawn whole: the same work, one step less.
        if (!changed.empty() && int64_t{changed.w} * changed.h * 2 < int64_t{framebuffer.w} * framebuffer.h) {
            // In a 1000 by 800 framebuffer, a changed area of 400 by 800 is drawn as a part, while
            // 500 by 800, exactly half, is drawn whole.
            plan = {RedrawPlan::Kind::Part, changed};
        }
    }
    shown_hash_ = hash;
    shown_marked_ = marked;
    // Swapping keeps both vectors' storage for later frames. Without marks the old list stays
    // behind, but shown_marked_ is false and keeps it from being compared.
    if (marked) std::swap(shown_marks_, marks_);
    shown_framebuffer_ = framebuffer;
    shown_clear_colour_ = clear_colour;
    return plan;
}

void RedrawPlanner::forget_shown() {
    // Clearing the hash rules out both Nothing and Part for the next frame, so plan returns Whole
    // and records that frame afresh.
    shown_hash_.reset();
    shown_marked_ = false;
}

}  // namespace velmaron
