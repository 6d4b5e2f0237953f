#include "ui/page/page_widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace velmaron {
namespace {

// Right edges (screen x) of the framed areas being drawn, innermost last: rows wrap and
// text wraps at the frame's inner edge rather than at the window's.
std::vector<float>& area_rights() {
    static std::vector<float> rights;
    return rights;
}

float area_right() {
    if (!area_rights().empty()) return area_rights().back();
    return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
}

void report_item(std::string_view name, std::string_view shown, ImVec2 min, ImVec2 max) {
    if (const auto* observer = static_cast<const ItemObserver*>(ImGui::GetIO().UserData)) {
        (*observer)(name, shown, min, max);
    }
}

void wrapped_text(std::string_view text) {
    // Wraps at the wrap position of the enclosing area (the page column or a frame); taken
    // as is, without a format or its length limit.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    note_item("text", text);
}

}  // namespace

void observe_items(const ItemObserver* observer) {
    ImGui::GetIO().UserData = const_cast<ItemObserver*>(observer);
}

void note_item(std::string_view name, std::string_view shown) {
    report_item(name, shown, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

AreaScope::AreaScope(float right) {
    area_rights().push_back(right);
    ImGui::PushTextWrapPos(right - ImGui::GetWindowPos().x + ImGui::GetScrollX());
}

AreaScope::~AreaScope() {
    ImGui::PopTextWrapPos();
    area_rights().pop_back();
}

FontScope::FontScope(FontFamily family, float size) {
    if (ImFont* font = ui_font(family, size)) {
        ImGui::PushFont(font);
        pushed_ = true;
    }
}

FontScope::~FontScope() {
    if (pushed_) ImGui::PopFont();
}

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

void vertical_space(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

void wrapped_same_line(float next_width) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    if (ImGui::GetItemRectMax().x + spacing + next_width <= area_right()) ImGui::SameLine();
}

bool hyperlink(std::string_view text, const char* item_name) {
    const ImVec4 colour = theme_accents(in_dark_theme()).link;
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
    return ImGui::IsItemClicked();
}

void dot(float cell, float radius, Rgb colour) {
    const float height = ImGui::GetTextLineHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(cell, height));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(pos.x + cell * 0.5f, pos.y + height * 0.5f),
                                                radius, to_u32(colour));
}

Frame::Frame(const FrameLook& look) : look_(look) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    splitter_.Split(draw, 2);
    splitter_.SetCurrentChannel(draw, 1);
    start_ = ImGui::GetCursorScreenPos();
    width_ = std::max(area_right() - start_.x, 2.0f * look_.inner_margin.x);
    ImGui::SetCursorScreenPos(ImVec2(start_.x + look_.inner_margin.x, start_.y + look_.inner_margin.y));
    ImGui::BeginGroup();
    if (look_.full_width) area_.emplace(start_.x + width_ - look_.inner_margin.x);
}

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
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(end.x - start_.x, end.y - start_.y));
}

namespace {

ImU32 u32(const ImVec4& colour) { return ImGui::ColorConvertFloat4ToU32(colour); }

// Where the handle's centre stands on a rail from min_x to max_x for t in 0 to 1: where ImGui's
// slider puts the centre of a grab as wide as the handle, 2 points in from each end.
float handle_centre_x(float min_x, float max_x, double t) {
    const float inset = 2.0f + kSliderHandleRadius;
    return min_x + inset + static_cast<float>(t) * (max_x - min_x - 2.0f * inset);
}

void draw_rail(ImVec2 min, ImVec2 max, double t, const SliderLook& look, bool hot) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float middle = std::floor((min.y + max.y) * 0.5f);
    const float half = kSliderRailHeight * 0.5f;
    const float handle = handle_centre_x(min.x, max.x, t);
    draw->AddRectFilled(ImVec2(min.x, middle - half), ImVec2(max.x, middle + half), u32(look.rail), half);
    draw->AddRectFilled(ImVec2(min.x, middle - half), ImVec2(handle, middle + half), u32(look.fill), half,
                        ImDrawFlags_RoundCornersLeft);
    const float radius = kSliderHandleRadius + (hot ? 1.0f : 0.0f);
    draw->AddCircleFilled(ImVec2(handle, middle), radius, u32(look.handle_ring), 32);
    draw->AddCircleFilled(ImVec2(handle, middle), radius - kSliderHandleRing, u32(look.handle), 32);
}

// What each value box holds while a value is typed into it, kept from frame to frame: it is
// taken when the box lets go of the keyboard, also on a frame where another control took
// the keyboard first.
std::array<char, 32>& typed_text(ImGuiID box) {
    static std::unordered_map<ImGuiID, std::array<char, 32>> texts;
    return texts[box];
}

struct ValueBox {
    ImRect rect;
    bool typing = false;   // a value is being typed in
    bool hovered = false;
    std::optional<double> typed;  // the number typed in, taken this frame
};

// The value box's input, at the layout cursor: a click on it starts typing, with
// the number of `shown` selected; Enter or a click elsewhere takes what was typed, Escape
// drops it, and so does a click on the rail (`rail_taken`), which sets the value itself.
ValueBox value_box_input(float width, const std::string& shown, bool rail_taken) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = window->GetID("##value");
    const ImVec2 at = window->DC.CursorPos;
    ValueBox box;
    // On whole pixels, so that its outlines are sharp lines (the frame height has a half).
    box.rect = ImRect(ImFloor(at), ImFloor(ImVec2(at.x + width, at.y + ImGui::GetFrameHeight())));
    ImGui::ItemSize(box.rect, ImGui::GetStyle().FramePadding.y);
    if (!ImGui::ItemAdd(box.rect, id)) return box;

    ImGuiStorage* storage = ImGui::GetStateStorage();
    const bool was_typing = storage->GetBool(id, false);
    std::array<char, 32>& text = typed_text(id);
    box.typing = ImGui::TempInputIsActive(id);
    if (!box.typing) {
        bool held = false;
        // On the press itself: the text field then takes that same click and starts typing.
        if (ImGui::ButtonBehavior(box.rect, id, &box.hovered, &held, ImGuiButtonFlags_PressedOnClick)) {
            const std::string number = shown.substr(0, shown.find_first_not_of("0123456789.-"));
            ImStrncpy(text.data(), number.c_str(), text.size());
            ImGui::SetActiveID(id, window);
            ImGui::SetFocusID(id, window);
            ImGui::FocusWindow(window);
            box.typing = true;
        }
    }
    bool dropped = rail_taken;
    if (box.typing) {
        ImGui::PushStyleColor(ImGuiCol_FrameBg, slider_look(in_dark_theme()).box_fill);
        ImGui::TempInputText(box.rect, id, "##value", text.data(), static_cast<int>(text.size()),
                             ImGuiInputTextFlags_CharsScientific | ImGuiInputTextFlags_AutoSelectAll);
        ImGui::PopStyleColor();
        dropped = dropped || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        box.typing = ImGui::TempInputIsActive(id);  // Enter, Escape and a click elsewhere end it
    }
    if (was_typing && !box.typing && !dropped) box.typed = parse_typed_number(text.data());
    storage->SetBool(id, box.typing);
    if (box.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    return box;
}

void draw_value_box(const ValueBox& box, const std::string& shown, const SliderLook& look) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImGuiStyle& style = ImGui::GetStyle();
    if (box.typing) {
        // The text field itself is ImGui's; around it the selection stroke.
        draw->AddRect(box.rect.Min, box.rect.Max, u32(kSelectionStrokeColour), style.FrameRounding, 0,
                      kSelectionStrokeWidth);
        return;
    }
    draw->AddRectFilled(box.rect.Min, box.rect.Max, u32(look.box_fill), style.FrameRounding);
    draw->AddRect(box.rect.Min, box.rect.Max, u32(box.hovered ? look.fill : look.box_stroke), style.FrameRounding);
    // Where the text field puts its text, so typing starts where the value stood.
    draw->AddText(ImVec2(box.rect.Min.x + style.FramePadding.x, box.rect.Min.y + style.FramePadding.y),
                  ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
}

}  // namespace

bool grid_slider(const char* name, double& value, const SliderGrid& grid, std::string (*format)(double)) {
    const Snapped before = snap_to_grid(value, grid);
    value = before.value;
    const double previous = value;
    ImGui::PushID(name);

    // ImGui's slider takes the rail's input, its own drawing made invisible; typing happens
    // in the value box only.
    const ImVec4 clear(0.0f, 0.0f, 0.0f, 0.0f);
    for (ImGuiCol slot : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_SliderGrab,
                          ImGuiCol_SliderGrabActive}) {
        ImGui::PushStyleColor(slot, clear);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 2.0f * kSliderHandleRadius);
    ImGui::SetNextItemWidth(kSliderLength);
    const bool moved = ImGui::SliderScalar("##rail", ImGuiDataType_Double, &value, &grid.min, &grid.max, "",
                                           ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(5);
    const ImVec2 rail_min = ImGui::GetItemRectMin(), rail_max = ImGui::GetItemRectMax();
    const bool rail_hot = ImGui::IsItemActive() || ImGui::IsItemHovered();
    const bool rail_taken = ImGui::IsItemActivated();
    if (moved) value = snap_to_grid(value, grid).value;

    // The box is as wide as the widest value, so it keeps its place as the value moves.
    const float text_width = std::max(ImGui::CalcTextSize(format(grid.min).c_str()).x,
                                       ImGui::CalcTextSize(format(grid.max).c_str()).x);
    ImGui::SameLine();
    const float box_width = text_width + 2.0f * ImGui::GetStyle().FramePadding.x;
    const ValueBox box = value_box_input(box_width, format(value), rail_taken);
    if (box.typed) value = snap_to_grid(*box.typed, grid).value;
    ImGui::PopID();

    const std::string shown = format(value);
    const SliderLook look = slider_look(in_dark_theme());
    draw_rail(rail_min, rail_max, std::clamp((value - grid.min) / (grid.max - grid.min), 0.0, 1.0), look, rail_hot);
    draw_value_box(box, shown, look);
    report_item(name, shown, rail_min, rail_max);
    report_item(std::string(name) + "_value", shown, box.rect.Min, box.rect.Max);
    return before.changed || value != previous;
}

bool setting_slider_row(const char* label_text, const char* name, double& value, const SliderGrid& grid,
                        std::string (*format)(double)) {
    ImGui::AlignTextToFramePadding();
    label(label_text);
    ImGui::SameLine();
    return grid_slider(name, value, grid, format);
}

}  // namespace velmaron
