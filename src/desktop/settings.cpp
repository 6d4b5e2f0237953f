#include "desktop/settings.hpp"

#include "common/io.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

#include <cerrno>
#include <fmt/format.h>

namespace velmaron {

std::optional<UserPath> settings_path() {
    std::optional<UserPath> config = config_dir();
    if (!config) return std::nullopt;
    return config->join("velmaron/settings.txt");
}

Settings load_settings() {
    std::optional<UserPath> path = settings_path();
    if (!path) return {};
    Result<std::string> text = read_user_file(*path);
    if (!text) return {};
    return parse_settings(text.value());
}

Status save_settings(const Settings& settings) {
    std::optional<UserPath> path = settings_path();
    if (!path) return Error{"no settings directory"};
    // Never more than the next start reads back: a text past the bound (a device name read
    // from a file at the bound, written out again with the other keys) would read as no
    // file, and every setting in it would be lost. The file stays as it was instead.
    const std::string text = format_settings(settings);
    if (text.size() > kMaxReadFileBytes)
        return Error{fmt::format("{}: {}", utf8_lossy(path->full()), os_error_text(EFBIG))};
    const UserPath dir = path->parent();
    if (Status made = create_dir_all(dir); !made)
        return Error{fmt::format("{}: {}", utf8_lossy(dir.full()), made.error_text())};
    // Replaced as a whole, so that a crash or a full disk during the save leaves the
    // previous settings readable instead of a cut-off file.
    if (Status written = replace_file(*path, text); !written)
        return Error{fmt::format("{}: {}", utf8_lossy(path->full()), written.error_text())};
    return {};
}

}  // namespace velmaron
