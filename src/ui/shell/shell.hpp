#pragma once
// The thin windowing layer under the window: GLFW for the native window, events and the
// clipboard, an OpenGL 3 context, and a fresh Dear ImGui context for each opening. A window
// runs on the calling thread until it closes, and can be opened again any number of times.

#include "common/icon_image.hpp"
#include "common/result.hpp"
#include "ui/shell/fonts.hpp"
#include "ui/shell/texture.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ImGuiStyle;
struct ImVec4;

namespace velmaron {

// How the process leaves when the display goes away in the middle of a call that cannot be
// returned into: GLFW starting, the window and its GL context being made, a frame being drawn
// and shown, the window being torn down. There Mesa may write through the empty reply of a
// request on the dead connection (a crash), or Xlib loop for ever on a large write, so the
// only safe way on is out of this process image: one line on standard error (the prefix, then
// what happened to the connection), then the process is replaced by `restart` while
// `restart_when` holds, else it ends with status 1. A loss anywhere else (waiting for events,
// an idle frame) is returned from as usual, and run_shell_window reports it.
struct DisplayLossExit {
    std::string line_prefix;
    // Runs first, on the thread that met the loss (from Xlib's handler or after the crash):
    // for what must not be lost, such as a setting not yet stored. No Xlib, GLFW or OpenGL.
    std::function<void()> before_leaving;
    std::vector<std::string> restart;  // the program, then its arguments; empty: none
    const std::atomic<bool>* restart_when = nullptr;  // read at that moment; none: always
};

struct WindowSettings {
    std::string title;
    std::string app_id;    // the window class (WM_CLASS) the desktop entry matches
    int width = 0;         // inner size at opening, in logical points
    int height = 0;
    int min_width = 0;     // smallest inner size, in logical points
    int min_height = 0;
    IconImage icon;        // the window icon; none when empty
    FontSizes fonts;       // loaded into the window's ImGui context; none: ImGui's own font
    DisplayLossExit on_display_loss;
    // Told, as one line's text, of an X protocol error the window met: the window then draws
    // itself again and goes on, or, when its X window has gone, closes as if the user had
    // closed it. Once for each kind of error in an opening.
    std::function<void(const std::string&)> on_x_error;
};

class Shell;

// The window object the shell runs: made by the creation callback once the window and its
// contexts exist, updated once per frame, destroyed (with the contexts still current) after
// the window has closed.
class ShellApp {
public:
    virtual ~ShellApp() = default;
    virtual void update(Shell& shell) = 0;
};

// What the window object sees of the running window.
class Shell {
public:
    virtual ~Shell() = default;

    // Viewport commands: close the window after this frame; un-minimise it; give it the focus.
    virtual void close() = 0;
    virtual void restore() = 0;
    virtual void focus() = 0;

    // Draws the next frame after this delay, whether or not input arrives. Without a request
    // the window sleeps until input arrives.
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;

    // The colour every frame is cleared to before ImGui draws (opaque; black unless set). A
    // background of one flat colour costs nothing this way, where a window-sized rectangle has
    // to be rasterised in every frame.
    virtual void set_clear_colour(const ImVec4& colour) = 0;

    // How many frames this window has drawn and shown so far. A frame whose picture is the
    // one the window already shows is neither drawn nor shown.
    virtual uint64_t frames_shown() const = 0;

    // From now on each frame takes the dark or the light style as the desktop's colour scheme
    // says, also when it changes while the window is open. Until then ImGui's default (dark)
    // style.
    virtual void follow_desktop_theme(const ImGuiStyle& dark, const ImGuiStyle& light) = 0;

    // A texture from a straight-alpha RGBA image: linear filtering both ways, clamped edges,
    // no mipmaps. Released with the handle, which must go before the window object does.
    virtual std::unique_ptr<TextureHandle> register_texture(const IconImage& image) = 0;
};

using CreateShellApp = std::function<std::unique_ptr<ShellApp>(Shell&)>;

// Opens a window and runs it on this thread until it closes (by the user or by close()).
// An error carries the text of what could not be set up (no display, no OpenGL ...).
Status run_shell_window(const WindowSettings& settings, const CreateShellApp& create);

}  // namespace velmaron
