/*
 * Supplies the page's building blocks on top of ImGui: labels, links, dots, frames and sliders.
 * They share a stack of right edges: a full-width frame pushes its inner edge for its lifetime,
 * and text, rows and widths are measured against the top of that stack. Calls that reach outside
 * the page, and reports of drawn items, go through one table of hooks. Scope objects push state
 * when made and pop it when destroyed, so they have to nest strictly.
 */
#include "ui/page_widgets.hpp"

#include "ui/links.hpp"
#include "ui/shell.hpp"
#include "ui/style.hpp"

#include <algorithm>
#include <vector>

namespace velmaron {
namespace {

// Right edges (screen x) of the framed areas being drawn, innermost last: rows wrap and
// text wraps at the frame's inner edge rather than at the window's.
std::vector<float>& area_rights() {
    static std::vector<float> rights;
    return rights;
}

// The content region's edge is relative to the window, so the window's position is added to get
// screen x like the stacked edges.
float area_right() {
    if (!area_rights().empty()) return area_rights().back();
    return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
}

void wrapped_text(std::string_view text) {
    // Wraps at the wrap position of the enclosing area (the page column or a frame); taken
    // as is, without a format or its length limit.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    note_item("text", text);
}

}  // namespace

// One table for the whole process, made on first use and returned by reference, so an entry
// replaced by a caller holds for later calls.
PageHooks& page_hooks() {
    static PageHooks hooks{
        [] { return MonoClock::now(); },
        replace_process_image,
        [](const std::string& url) { open_url(url); },
        close_current_window,
        nullptr,
    };
    return hooks;
}

MonoInstant page_now() { return page_hooks().now(); }

// Reports the rectangle of ImGui's last item, so it has to be called straight after the item it
// names, before another is added.
void note_item(std::string_view name, std::string_view shown) {
    if (page_hooks().on_item) page_hooks().on_item(name, shown, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

AreaScope::AreaScope(float right) {
    area_rights().push_back(right);
    // ImGui wants the wrap position in window coordinates: a right edge at 500 in a window at x
    // 100 without scrolling becomes 400.
    ImGui::PushTextWrapPos(right - ImGui::GetWindowPos().x + ImGui::GetScrollX());
}

AreaScope::~AreaScope() {
    ImGui::PopTextWrapPos();
    area_rights().pop_back();
}

FontScope::FontScope(FontFamily family, float size) {
    // A null font leaves the current one in use; `pushed_` then keeps the destructor from popping
    // a font someone else pushed.
    if (ImFont* font = ui_font(family, size)) {
        ImGui::PushFont(font);
        pushed_ = true;
    }
}

FontScope::~FontScope() {
    if (pushed_) ImGui::PopFont();
}

ImU32 to_u32(Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

bool page_is_dark() { return style_is_dark(ImGui::GetStyle()); }

void label(std::string_view text) {
    FontScope font(FontFamily::Proportional, kBodyTextSize);
    wrapped_text(text);
}

void weak_label(std::string_view text) {
    FontScope font(FontFamily::Proportional, kBodyTextSize);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    wrapped_text(text);
    ImGui::PopStyleColor();
}

void small_weak_label(std::string_view text) {
    FontScope font(FontFamily::Proportional, kSmallTextSize);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    wrapped_text(text);
    ImGui::PopStyleColor();
}

void small_coloured_label(std::string_view text, Rgb colour) {
    FontScope font(FontFamily::Proportional, kSmallTextSize);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_u32(colour)));
    wrapped_text(text);
    ImGui::PopStyleColor();
}

void strong_label(std::string_view text, float size) {
    FontScope font(FontFamily::Proportional, size);
    wrapped_text(text);
}

float available_width() { return std::max(area_right() - ImGui::GetCursorScreenPos().x, 0.0f); }

// Comes on top of the item spacing ImGui has already added: with a vertical spacing of 6, a height
// of 2 leaves a gap of 8.
void vertical_space(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

// Keeps the next item on the row only if it fits. With the last item ending at 300, spacing 8 and
// a next width of 60, it needs 368: it stays when the edge is at 400 and starts a new line when it
// is at 360.
void wrapped_same_line(float next_width) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    if (ImGui::GetItemRectMax().x + spacing + next_width <= area_right()) ImGui::SameLine();
}

// The link is plain text whose hover and click are tested on the last item's rectangle, so no
// other item may come between the text and those tests. The underline goes straight to the draw
// list and leaves that item in place.
void hyperlink(std::string_view text, std::string_view url, const char* item_name) {
    const ImVec4 colour = theme_accents(page_is_dark()).link;
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    note_item(item_name, text);
    if (ImGui::IsItemHovered()) {
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y - 1.0f), ImVec2(max.x, max.y - 1.0f),
                                            ImGui::ColorConvertFloat4ToU32(colour));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (ImGui::IsItemClicked()) page_hooks().open_url(std::string(url));
}

// `cell` is the width taken in the row and `radius` the circle's own: a cell of 14 with radius 6
// leaves 1 point free on each side.
void dot(float cell, float radius, Rgb colour) {
    const float height = ImGui::GetTextLineHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(cell, height));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(pos.x + cell * 0.5f, pos.y + height * 0.5f),
                                                radius, to_u32(colour));
}

FrameLook notice_frame_look(bool dark) {
    return {ImVec2(12.0f, 12.0f), 10.0f, dark ? rgb(60, 46, 20) : rgb(255, 244, 222), true,
            rgb(222, 150, 30)};
}

FrameLook card_look(bool dark) {
    return {ImVec2(14.0f, 14.0f), 12.0f, dark ? rgb(32, 32, 32) : rgb(255, 255, 255), true,
            dark ? rgb(50, 50, 50) : rgb(224, 224, 224)};
}

Frame::Frame(const FrameLook& look) : look_(look) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The frame's size is known only once its content is drawn, yet its fill must lie beneath.
    // Content therefore goes to channel 1, and the destructor paints the fill into channel 0.
    splitter_.Split(draw, 2);
    splitter_.SetCurrentChannel(draw, 1);
    start_ = ImGui::GetCursorScreenPos();
    // At least both side margins wide, so the inner width never goes negative when little room is
    // left.
    width_ = std::max(area_right() - start_.x, 2.0f * look_.inner_margin.x);
    ImGui::SetCursorScreenPos(ImVec2(start_.x + look_.inner_margin.x, start_.y + look_.inner_margin.y));
    ImGui::BeginGroup();
    // From x 100 to an edge at 500 with a margin of 14, content wraps at 486. A frame as wide as
    // its content sets no edge, and the enclosing one still applies.
    if (look_.full_width) area_.emplace(start_.x + width_ - look_.inner_margin.x);
}

// Undoes the constructor's steps in reverse. Ending the group makes the whole content one item,
// whose rectangle gives the frame's bottom and, for a content-wide frame, its right side.
Frame::~Frame() {
    area_.reset();
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    const float right = look_.full_width ? start_.x + width_ : content_max.x + look_.inner_margin.x;
    const ImVec2 end(right, content_max.y + look_.inner_margin.y);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    splitter_.SetCurrentChannel(draw, 0);
    draw->AddRectFilled(start_, end, ImGui::ColorConvertFloat4ToU32(look_.fill), look_.rounding);
    if (look_.stroke) {
        draw->AddRect(start_, end, ImGui::ColorConvertFloat4ToU32(look_.stroke_colour), look_.rounding, 0, 1.0f);
    }
    splitter_.Merge(draw);
    // Covers the whole frame with one item, so that the layout goes on below the lower margin and
    // the last item's rectangle is the frame's.
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(end.x - start_.x, end.y - start_.y));
}

// Returns whether the value differs from the one passed in, through snapping on entry or through
// the user's move. The value is on the grid when this returns.
bool grid_slider(const char* id, double& value, const SliderGrid& grid, const char* display) {
    const Snapped before = snap_to_grid(value, grid);
    value = before.value;

    // The rail is drawn under the slider (its own frame made transparent), so that the part
    // before the handle can be filled in the selection colour.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    splitter.Split(draw, 2);
    splitter.SetCurrentChannel(draw, 1);
    const ImVec4 clear(0.0f, 0.0f, 0.0f, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, clear);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, clear);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, clear);
    ImGui::SetNextItemWidth(kSliderLength);
    const bool moved = ImGui::SliderScalar(id, ImGuiDataType_Double, &value, &grid.min, &grid.max,
                                           display, ImGuiSliderFlags_AlwaysClamp);
    // Popped before the rail is painted, because the colour looked up for it below would otherwise
    // still be the transparent one.
    ImGui::PopStyleColor(3);

    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImGuiCol bg = ImGui::IsItemActive()    ? ImGuiCol_FrameBgActive
                        : ImGui::IsItemHovered() ? ImGuiCol_FrameBgHovered
                                                 : ImGuiCol_FrameBg;
    // Where ImGui centres the handle of a float slider (2 points of padding at each end).
    const float grab = std::min(style.GrabMinSize, max.x - min.x - 4.0f);
    // Uses the slider's value before the final snap, so the fill ends at the handle just drawn.
    // For an item 220 wide with a handle of 12, a value of 1.5 on a range of 1 to 3 gives t = 0.25
    // and a centre 2 + 6 + 0.25 × 204 = 59 points from the left.
    const double t = std::clamp((value - grid.min) / (grid.max - grid.min), 0.0, 1.0);
    const float centre = min.x + 2.0f + grab * 0.5f + static_cast<float>(t) * (max.x - min.x - 4.0f - grab);
    splitter.SetCurrentChannel(draw, 0);
    draw->AddRectFilled(min, max, ImGui::GetColorU32(bg), style.FrameRounding);
    draw->AddRectFilled(min, ImVec2(centre, max.y), ImGui::GetColorU32(ImGuiCol_TextSelectedBg),
                        style.FrameRounding, ImDrawFlags_RoundCornersLeft);
    splitter.Merge(draw);

    bool changed = before.changed;
    if (moved) {
        // Compared with the value snapped on entry, so a drag that snaps back to the same grid
        // point does not count as a change.
        const double previous = before.value;
        value = snap_to_grid(value, grid).value;
        changed = changed || value != previous;
    }
    return changed;
}

}  // namespace velmaron
