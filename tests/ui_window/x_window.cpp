/*
 * Runs X command-line tools through the session and turns their text or image output into window
 * ids, sizes, pixel buffers and boxes that a test can compare. The id from wait_for_window feeds
 * the property, size and screenshot helpers; wait_for_image repeats screenshot until a predicate,
 * often built on the Image searches, accepts one. Window and capture failures come back as empty
 * strings, empty optionals or a zero size, so callers check the value. DesktopPortal keeps one
 * environment for its daemons and for later scheme changes, and the port helpers match socket
 * inodes from /proc/net with a process's open descriptors.
 */
#include "ui_window/x_window.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace velmaron::testing {

std::ostream& operator<<(std::ostream& os, const Rgb8& c) {
    // The casts matter because a uint8_t streams as a character, not as a number.
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

Rgb8 Image::at(int x, int y) const {
    // Rows are stored one after another, three bytes a pixel: in an image 10 wide, (2, 1) starts
    // at (1 * 10 + 2) * 3 = 36. The index is not checked, so x and y must lie inside the image.
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return Rgb8{rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<std::pair<int, int>> Image::find_solid_block(Rgb8 colour, int size) const {
    // The last start tried is height - size, so at() is never asked for a pixel outside; a block
    // larger than the image enters no loop and gives none.
    for (int y = 0; y + size <= height; ++y) {
        for (int x = 0; x + size <= width; ++x) {
            bool solid = true;
            for (int dy = 0; dy < size && solid; ++dy) {
                for (int dx = 0; dx < size && solid; ++dx) solid = at(x + dx, y + dy) == colour;
            }
            if (solid) return std::make_pair(x, y);
        }
    }
    return std::nullopt;
}

std::optional<Box> Image::bounding_box(const std::function<bool(Rgb8)>& predicate, std::optional<Box> within) const {
    // Box edges are inclusive, hence the - 1. A given `within` is used as it stands, without
    // clipping, so it must lie inside the image.
    const Box area = within.value_or(Box{0, 0, width - 1, height - 1});
    std::optional<Box> box;
    for (int y = area.y0; y <= area.y1; ++y) {
        for (int x = area.x0; x <= area.x1; ++x) {
            if (!predicate(at(x, y))) continue;
            // The first match seeds the box; starting from a default Box would always pull in the
            // corner (0, 0).
            if (!box) box = Box{x, y, x, y};
            box->x0 = std::min(box->x0, x), box->y0 = std::min(box->y0, y);
            box->x1 = std::max(box->x1, x), box->y1 = std::max(box->y1, y);
        }
    }
    return box;
}

std::optional<Box> Image::bounding_box_of_runs(const std::function<bool(Rgb8)>& predicate, int min_run) const {
    std::optional<Box> box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            int end = x;
            while (end < width && predicate(at(end, y))) ++end;
            // `end` is one past the run: a run from x = 10 with end = 110 has 100 pixels and its
            // last column is 109.
            if (end - x >= min_run) {
                if (!box) box = Box{x, y, end - 1, y};
                box->x0 = std::min(box->x0, x), box->y0 = std::min(box->y0, y);
                box->x1 = std::max(box->x1, end - 1), box->y1 = std::max(box->y1, y);
            }
            // When the pixel at x fails the predicate, end equals x, and x + 1 keeps the scan
            // moving; after a run the scan goes on from its end.
            x = std::max(end, x + 1);
        }
    }
    return box;
}

std::vector<std::string> velmaron_windows(const DesktopSession& session) {
    std::istringstream ids(session.run({"xdotool", "search", "--onlyvisible", "--class", "velmaron"}));
    std::vector<std::string> result;
    for (std::string id; std::getline(ids, id);) {
        if (!id.empty()) result.push_back(id);
    }
    return result;
}

std::string wait_for_window(const DesktopSession& session) {
    std::string found;
    const bool managed = eventually(
        [&] {
            std::vector<std::string> ids = velmaron_windows(session);
            // No window and several windows both mean keep waiting, so a passing second window
            // delays the answer but does not spoil it.
            if (ids.size() != 1) return false;
            // Managed by the window manager once it has put its frame around the window (and
            // said so), and from then on it takes minimise and close requests. A manager that
            // says nothing of frames (i3) has managed it once it gave it its WM_STATE.
            found = ids.front();
            // xprop prints "NAME(TYPE) = value" for a property that is set, so " = " tells that it
            // exists.
            if (xprop(session, found, "_NET_FRAME_EXTENTS").find(" = ") != std::string::npos) return true;
            // WM_STATE counts only if the root window does not list frame extents as supported;
            // otherwise a window could be accepted before its frame is in place.
            return xprop(session, "root", "_NET_SUPPORTED").find("_NET_FRAME_EXTENTS") == std::string::npos &&
                   xprop(session, found, "WM_STATE").find("window state") != std::string::npos;
        },
        30s);
    // `found` may already hold an id that was never seen as managed, so the time-out returns an
    // empty string instead.
    if (!managed) return {};
    // The pointer goes to the window's corner, so that no control is drawn hovered.
    session.run({"xdotool", "mousemove", "--window", found, "1", "1"});
    return found;
}

std::string xprop(const DesktopSession& session, const std::string& id, const std::string& property) {
    if (id == "root") return session.run({"xprop", "-root", property});
    return session.run({"xprop", "-id", id, property});
}

std::string icon_cardinals(const DesktopSession& session, const std::string& id) {
    // The 32c format makes xprop print the property as unsigned decimal numbers.
    const std::string text = session.run({"xprop", "-id", id, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
    const size_t equals = text.find("= ");
    return equals == std::string::npos ? "" : text.substr(equals + 2);
}

std::pair<int, int> inner_size(const DesktopSession& session, const std::string& id) {
    const std::string info = session.run({"xwininfo", "-id", id});
    std::smatch w, h;
    static const std::regex width_re(R"(Width: (\d+))"), height_re(R"(Height: (\d+))");
    // If either line is missing, the size is {0, 0}, which no mapped window has.
    if (!std::regex_search(info, w, width_re) || !std::regex_search(info, h, height_re)) return {0, 0};
    return {std::stoi(w[1]), std::stoi(h[1])};
}

std::optional<Image> screenshot(const DesktopSession& session, const std::string& id) {
    const std::string ppm = session.run({"import", "-silent", "-window", id, "-depth", "8", "ppm:-"});
    std::istringstream in(ppm);
    std::string magic;
    Image image;
    int max = 0;
    in >> magic >> image.width >> image.height >> max;
    // A failed capture leaves the magic empty and ends here. A maximum of 255 means one byte a
    // sample, which the buffer size below relies on.
    if (magic != "P6" || max != 255 || image.width <= 0 || image.height <= 0) return std::nullopt;
    // Exactly one character is skipped, since the first pixel byte may itself have the value of a
    // white-space character.
    in.get();  // the one white-space character before the pixels
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
    // A short read means a cut-off capture; accepting it would leave zero bytes that look like
    // black pixels.
    if (in.gcount() != static_cast<std::streamsize>(image.rgb.size())) return std::nullopt;
    return image;
}

std::optional<Image> wait_for_image(const DesktopSession& session, const std::string& id,
                                    const std::function<bool(const Image&)>& predicate,
                                    std::chrono::milliseconds timeout) {
    // Kept outside the lambda so that the very capture the predicate accepted is returned, not a
    // later one that may differ.
    std::optional<Image> image;
    if (eventually([&] {
            image = screenshot(session, id);
            return image && predicate(*image);
        }, timeout, 100ms)) {
        return image;
    }
    return std::nullopt;
}

std::vector<std::string> receiver_argv(const std::string& mode) { return {VELMARON_RECEIVER, mode, "--mdns", "off"}; }

bool save_screenshot(const DesktopSession& session, const std::string& id, const std::string& path) {
    session.run({"import", "-silent", "-window", id, "png:" + path});
    return std::filesystem::exists(path);
}

DesktopPortal::DesktopPortal(const DesktopSession& session, const std::string& color_scheme)
    : env_(session.env()), daemons_(std::make_unique<DaemonGroup>(session.dir())) {
    // The session must set XDG_CONFIG_HOME: at() throws when the key is absent. The key file is
    // written before either daemon starts, so their first read finds the scheme.
    const std::string config = *env_.at("XDG_CONFIG_HOME");
    std::filesystem::create_directories(config + "/glib-2.0/settings");
    write_file(config + "/glib-2.0/settings/keyfile",
               "[org/gnome/desktop/interface]\ncolor-scheme='" + color_scheme + "'\n");
    env_["GSETTINGS_BACKEND"] = "keyfile";
    env_["XDG_CURRENT_DESKTOP"] = "GNOME";  // the GTK back end serves GNOME desktops
    env_["GIO_USE_VFS"] = "local";
    // The bus activates nothing, so the back end is started first and by hand.
    daemons_->spawn("xdg-desktop-portal-gtk", {"/usr/libexec/xdg-desktop-portal-gtk", "--replace"}, env_);
    daemons_->wait_ready("xdg-desktop-portal-gtk", "its name",
                         [&] { return session.name_has_owner("org.freedesktop.impl.portal.desktop.gtk"); });
    daemons_->spawn("xdg-desktop-portal", {"/usr/libexec/xdg-desktop-portal", "--replace"}, env_);
    // busctl prints the type signature before the value, so an answer holding an unsigned number
    // reads like "v v u 1", and "u " shows that the value arrived.
    daemons_->wait_ready("xdg-desktop-portal", "an answer to Settings.Read", [&] {
        return session
                   .run({"busctl", "--user", "call", "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "Read", "ss", "org.freedesktop.appearance",
                         "color-scheme"})
                   .find("u ") != std::string::npos;
    });
}

DesktopPortal::~DesktopPortal() = default;

bool DesktopPortal::set_color_scheme(const std::string& color_scheme) const {
    ChildOptions options;
    // The same environment as the daemons', so gsettings writes the key file that the back end
    // reads.
    options.env = env_;
    return run({"gsettings", "set", "org.gnome.desktop.interface", "color-scheme", color_scheme}, options).status == 0;
}

std::optional<Box> dark_slider_rail(const Image& image) {
    constexpr Rgb8 kRailOnDarkCard{80, 80, 80};
    std::optional<Box> rail = image.bounding_box_of_runs([&](Rgb8 c) { return c == kRailOnDarkCard; }, 100);
    // A lone one-pixel line of this grey can be 100 long too; its box has height 1 and is refused.
    if (!rail || rail->height() < 4) return std::nullopt;
    return rail;
}

size_t count_lines_starting(const std::string& text, const std::string& prefix) {
    std::istringstream lines(text);
    size_t n = 0;
    // rfind with position 0 can match only at the start of the line; the comparison adds 1 or 0.
    for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

void send_control(const std::string& text) {
    // A datagram needs no connection and brings no answer, so a test learns whether it was
    // received only from its effect.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(45334);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

namespace {

// Socket inodes of the UDP sockets bound to the port, in this network.
std::vector<std::string> udp_socket_inodes(uint16_t port) {
    char suffix[8];
    // The kernel's tables give ports as four upper-case hexadecimal digits: 45334 becomes ":B116".
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Queues and timer are colon-joined pairs without spaces, which makes the inode the
            // tenth field.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // Only the port is compared, so a socket counts whatever local address it is bound to.
            if (local.size() > 5 && local.compare(local.size() - 5, 5, suffix) == 0) inodes.push_back(inode);
        }
    }
    return inodes;
}

}  // namespace

bool udp_port_bound(uint16_t port) { return !udp_socket_inodes(port).empty(); }

std::string udp_port_socket(pid_t pid, uint16_t port) {
    const std::vector<std::string> inodes = udp_socket_inodes(port);
    std::error_code ec;
    // With the error code, a process that has gone or whose descriptors can't be read gives an
    // empty range, and so an empty result.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A socket's descriptor links to "socket:[INODE]"; a descriptor closed meanwhile gives an
        // empty target, which matches nothing.
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        for (const std::string& inode : inodes) {
            if (target == "socket:[" + inode + "]") return inode;
        }
    }
    return {};
}

bool process_owns_udp_port(pid_t pid, uint16_t port) { return !udp_port_socket(pid, port).empty(); }

}  // namespace velmaron::testing
