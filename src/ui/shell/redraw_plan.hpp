#pragma once
// How much of a frame has to be drawn. The window runs a frame every 50 ms, but while nothing
// moves a frame produces exactly the picture already on the screen, and while the phone streams
// only the level meter changes; rasterising the whole window again (on a software renderer
// most of the window's cost) changes no other pixel. So:
//
// - each frame's picture is summed up in one hash of everything the renderer is given (every
//   vertex, index and command with its texture and clip rectangle, the display position, size
//   and framebuffer scale, and the colour the frame is cleared to); a frame whose hash is that
//   of the picture shown is not drawn at all;
// - a frame that differs is compared with the picture shown triangle by triangle, in drawing
//   order: the triangles both have in common at the beginning and at the end draw the same
//   pixels in both, so only the rectangle around the others can differ, and when the renderer
//   can keep the rest of the last picture, only that rectangle is drawn again.
//
// A texture whose pixels change under the same id is not seen (the window registers its
// textures once); nor is the window system losing the picture on the screen (an expose after
// the window was covered or unmapped, a resize): the caller reports that with forget_shown.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmaron {

// A rectangle of framebuffer pixels the way glScissor takes it: x from the left, y from the
// bottom; empty when it has no width or no height.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    bool operator==(const PixelRect&) const = default;
};
PixelRect intersection(const PixelRect& a, const PixelRect& b);
// The smallest rectangle holding both; an empty one adds nothing.
PixelRect bounding_union(const PixelRect& a, const PixelRect& b);

// The framebuffer the draw data is for, as the renderer sizes it.
PixelRect framebuffer_rect(const ImDrawData& data);

// The picture a frame would draw, as one 64-bit hash; equal pictures give equal hashes.
uint64_t picture_hash(const ImDrawData& data, const ImVec4& clear_colour);

// One triangle as the renderer draws it: a hash of what it draws (its three vertices, its
// texture and its scissor rectangle) and the pixels it can touch.
struct TriangleMark {
    uint64_t drawn = 0;
    PixelRect area;
    bool operator==(const TriangleMark&) const = default;
};

// Every triangle of the frame that can touch a pixel of the framebuffer, in drawing order.
// False (and `marks` unusable) when a command runs a callback, whose drawing is unknown.
bool mark_triangles(const ImDrawData& data, std::vector<TriangleMark>& marks);

// The rectangle around every triangle that is not in the common beginning or the common end of
// the two frames; empty when they are the same.
PixelRect changed_area(const std::vector<TriangleMark>& before, const std::vector<TriangleMark>& after);

// The scissor rectangle the OpenGL 3 renderer of the toolkit sets for a command (empty: the
// command is skipped), by the renderer's own arithmetic.
PixelRect renderer_scissor(const ImDrawData& data, const ImDrawCmd& command);

// Narrows every command's clip rectangle so that the renderer draws exactly the pixels inside
// `area` that it would draw for the whole frame, and nothing outside it. The previous clip
// rectangles go to `saved` (for restore_clip_rects). False when a rectangle cannot be said
// exactly in the toolkit's floating-point coordinates; the clip rectangles are then as before.
bool narrow_clip_rects(ImDrawData& data, const PixelRect& area, std::vector<ImVec4>& saved);
void restore_clip_rects(ImDrawData& data, const std::vector<ImVec4>& saved);

struct RedrawPlan {
    enum class Kind { Nothing, Whole, Part };
    Kind kind = Kind::Whole;
    PixelRect area;  // what to draw: the whole framebuffer, or the part that changed
};

class RedrawPlanner {
public:
    // What to draw of this frame. `parts_possible`: the renderer keeps the last picture in its
    // buffer, so a part can be drawn over it. Once planned, the frame's picture counts as shown.
    RedrawPlan plan(const ImDrawData& data, const ImVec4& clear_colour, bool parts_possible);

    // The picture on the screen can no longer be relied on (exposed, resized, re-mapped,
    // minimised): the next frame is drawn whole whatever its picture.
    void forget_shown();

private:
    std::optional<uint64_t> shown_hash_;
    bool shown_marked_ = false;  // shown_marks_ describe the picture shown
    std::vector<TriangleMark> shown_marks_, marks_;
    PixelRect shown_framebuffer_;
    ImVec4 shown_clear_colour_;
};

}  // namespace velmaron
