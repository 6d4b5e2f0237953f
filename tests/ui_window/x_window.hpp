#pragma once
// Looking at a real window in a test's own X display: its properties through xprop and
// xwininfo, its pixels through ImageMagick, and the desktop portal that tells the program
// light or dark.

#include "support/daemon_group.hpp"
#include "support/desktop_session.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace velmaron::testing {

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb8&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb8& c);

// The window's panel, as the user sees it.
constexpr Rgb8 kDarkPanel{22, 22, 22};
constexpr Rgb8 kLightPanel{244, 244, 244};

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
    std::pair<int, int> centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
};

// One screenshot of a window, top-left origin.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    Rgb8 at(int x, int y) const;
    // True when some size × size block holds nothing but this colour: a filled shape, never
    // the anti-aliased edge of a glyph.
    bool has_solid_block(Rgb8 colour, int size) const { return find_solid_block(colour, size).has_value(); }
    // The top-left corner of the first such block, row by row.
    std::optional<std::pair<int, int>> find_solid_block(Rgb8 colour, int size) const;
    // The smallest box around every pixel (inside `within`, else the whole image) that
    // satisfies the predicate; none when no pixel does.
    std::optional<Box> bounding_box(const std::function<bool(Rgb8)>& predicate,
                                    std::optional<Box> within = std::nullopt) const;
    // The same over the pixels of horizontal runs at least `min_run` long, which picks a
    // wide widget out from small ones of the same colour.
    std::optional<Box> bounding_box_of_runs(const std::function<bool(Rgb8)>& predicate, int min_run) const;
};

// The ids of the program's windows (class "velmaron") that are mapped; empty when none.
std::vector<std::string> velmaron_windows(const DesktopSession& session);
// Waits for exactly one mapped window managed by the window manager, puts the pointer on its
// top-left corner (no control hovered) and gives its id; empty on time-out.
[[nodiscard]] std::string wait_for_window(const DesktopSession& session);

// `xprop -id ID PROPERTY`; `xprop -root PROPERTY` for the id "root".
std::string xprop(const DesktopSession& session, const std::string& id, const std::string& property);
// The window's _NET_WM_ICON as numbers: "256, 256, ...".
std::string icon_cardinals(const DesktopSession& session, const std::string& id);
// Inner width and height from xwininfo.
std::pair<int, int> inner_size(const DesktopSession& session, const std::string& id);

// A slider's rail drawn on a dark card: the box around the horizontal runs of its unfilled
// grey at least 100 long (the value box's outline of the same grey is shorter); none when no
// such run shows.
std::optional<Box> dark_slider_rail(const Image& image);

// The receiver's command line in desktop mode ("--gui" or "--tray"), without DNS-SD.
std::vector<std::string> receiver_argv(const std::string& mode);

// `import -silent -window ID`; none when the capture failed.
std::optional<Image> screenshot(const DesktopSession& session, const std::string& id);
// Screenshots until the predicate holds for one (at most `timeout`): that one; none when it
// never held.
[[nodiscard]] std::optional<Image> wait_for_image(const DesktopSession& session, const std::string& id,
                                    const std::function<bool(const Image&)>& predicate,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
// The same capture written as PNG to `path`.
bool save_screenshot(const DesktopSession& session, const std::string& id, const std::string& path);

// The desktop portal as a desktop runs it: xdg-desktop-portal with its GTK back end, which
// reads the colour scheme from GSettings (here a key file in the session's configuration
// directory). Ready once Settings.Read answers.
class DesktopPortal {
public:
    // color_scheme: "prefer-dark", "prefer-light" or "default".
    DesktopPortal(const DesktopSession& session, const std::string& color_scheme);
    ~DesktopPortal();
    std::string logs() const { return daemons_->logs(); }
    // Switches the scheme as a desktop's settings do: through GSettings, whose key file the
    // back end watches; it then announces the change. True when gsettings succeeded.
    bool set_color_scheme(const std::string& color_scheme) const;

private:
    EnvOverrides env_;
    std::unique_ptr<DaemonGroup> daemons_;
};

// How many lines of the text begin with the prefix.
size_t count_lines_starting(const std::string& text, const std::string& prefix);

// Sends one control datagram ("VXC1-SHOW", "VXC1-QUIT") to 127.0.0.1:45334.
void send_control(const std::string& text);

// True when this network's UDP port is bound by some socket.
bool udp_port_bound(uint16_t port);
// True when the process holds a socket bound to the UDP port.
bool process_owns_udp_port(pid_t pid, uint16_t port);
// The inode number of that socket; empty when the process holds none. A process that replaced
// itself (exec) holds a new one: its old sockets closed with the old image.
std::string udp_port_socket(pid_t pid, uint16_t port);

}  // namespace velmaron::testing
