#pragma once
// The page's building blocks on top of ImGui: text in the page's styles, hyperlinks, framed
// areas, grid sliders with a filled rail, dots; and where each control was drawn, for whoever
// watches the page (its tests).

#include "ui/page/page_rules.hpp"
#include "ui/page/style.hpp"
#include "ui/shell/fonts.hpp"

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmaron {

// Told each control and text as it is drawn: a name ("text" for plain texts), what it shows,
// and its screen rectangle.
using ItemObserver = std::function<void(std::string_view name, std::string_view shown, ImVec2 min, ImVec2 max)>;
// Has the items of the current ImGui context told to `observer` from now on (null: to nobody,
// as in the window). It is kept in the context's user data, so it goes with the context.
void observe_items(const ItemObserver* observer);
// Reports the last item to the observer.
void note_item(std::string_view name, std::string_view shown = {});

// Rows wrap and text wraps at `right` (a screen x) while in scope; frames and the page
// itself set their inner edge this way.
class AreaScope {
public:
    explicit AreaScope(float right);
    ~AreaScope();
    AreaScope(const AreaScope&) = delete;
    AreaScope& operator=(const AreaScope&) = delete;
};

// Pushes the font of that family and size while in scope; without one (a headless context,
// fonts missing) ImGui's current font stays.
class FontScope {
public:
    FontScope(FontFamily family, float size);
    ~FontScope();
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    bool pushed_ = false;
};

// Labels, wrapping at the current wrap position.
void label(std::string_view text);
void weak_label(std::string_view text);
void small_weak_label(std::string_view text);
void small_coloured_label(std::string_view text, Rgb colour);
// Strong text (the theme's text colour) at a size.
void strong_label(std::string_view text, float size);

// Width from the layout cursor to the inner edge of the innermost frame (or the window).
float available_width();

// Vertical space of `height` points added to the layout cursor.
void vertical_space(float height);
// Continues the current row when an item `next_width` wide still fits, else starts a new one.
void wrapped_same_line(float next_width);

// The label in the link colour, underlined while hovered. True when it was clicked: the
// caller asks for its address to be opened.
bool hyperlink(std::string_view label, const char* item_name);

// A filled circle of `radius` centred in a cell `cell` wide and as high as the text line.
void dot(float cell, float radius, Rgb colour);

// A filled, optionally outlined area around the content drawn while it is in scope, as wide
// as the space available when it opens (or as the content, as the look says).
class Frame {
public:
    explicit Frame(const FrameLook& look);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

private:
    FrameLook look_;
    ImDrawListSplitter splitter_;
    ImVec2 start_;
    float width_ = 0.0f;
    std::optional<AreaScope> area_;
};

// A slider that holds its value on `grid`: a rail of kSliderLength whose part before the
// handle is filled, and beside it a box with the value as `format` writes it. The value is
// snapped before the slider takes input (reporting a move of an in-range value) and after.
// A drag or click on the rail sets the value; a click on the box types one in, taken with
// Enter or a click elsewhere and dropped with Escape. The rail is reported to on_item as
// `name`, the box as `name`_value, both showing the box's text. True when the value changed.
bool grid_slider(const char* name, double& value, const SliderGrid& grid, std::string (*format)(double));

// A row that changes one of the saved settings: the label, then its grid slider. True when the
// value changed (as grid_slider says).
bool setting_slider_row(const char* label, const char* name, double& value, const SliderGrid& grid,
                        std::string (*format)(double));

}  // namespace velmaron
