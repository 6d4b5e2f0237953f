#include "desktop/desktop_files.hpp"

#include "common/io.hpp"
#include "common/paths.hpp"
#include "common/product.hpp"
#include "common/text.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/user_service.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace velmaron {
namespace {

// The executable the entries' Exec lines name: the program to run again, or the program's
// bare name where the running executable cannot be found at all. None when this program's
// file was deleted and nothing took its place: no path would start it, so an entry that is
// there is left as it is rather than rewritten with a guess.
std::optional<std::string> entry_executable() {
    Result<ProgramToRerun> program = program_to_rerun();
    if (!program) return std::string(kProgramName);
    return std::move(program).value().named_path;
}

// Whether anything is there as the desktop session sees it, every link followed: an entry
// that only another user's link leads to still counts, as a sign-in start would find it.
// Only whether it is there is taken from it; what an entry holds is read as a save reaches
// it (read_user_file).
bool has_metadata(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Error file_error(const std::string& path, const std::string& system_text) {
    return Error{fmt::format("{}: {}", utf8_lossy(path), system_text)};
}

bool holds_exactly(const UserPath& path, std::string_view text) {
    Result<std::string> current = read_user_file(path);
    return current && current.value() == text;
}

// Rewrites the entry only when it differs, so that an unchanged one keeps its file.
void refresh_entry(const UserPath& path, const std::optional<std::string>& text) {
    if (!text || holds_exactly(path, *text)) return;
    (void)create_dir_all(path.parent());
    (void)replace_file(path, *text);
}

}  // namespace

std::optional<std::string> format_desktop_entry(std::string_view exec_arg) {
    const std::optional<std::string> executable = entry_executable();
    if (!executable) return std::nullopt;
    return format_desktop_entry_for(*executable, exec_arg);
}

std::optional<std::string> format_autostart_entry() {
    const std::optional<std::string> executable = entry_executable();
    if (!executable) return std::nullopt;
    return format_autostart_entry_for(*executable);
}

std::optional<UserPath> desktop_entry_path() {
    std::optional<UserPath> data = data_dir();
    if (!data) return std::nullopt;
    return data->join("applications/velmaron.desktop");
}

std::optional<UserPath> icon_file_path() {
    std::optional<UserPath> data = data_dir();
    if (!data) return std::nullopt;
    return data->join("icons/hicolor/256x256/apps/velmaron.png");
}

std::optional<UserPath> autostart_entry_path() {
    std::optional<UserPath> config = config_dir();
    if (!config) return std::nullopt;
    return config->join("autostart/velmaron.desktop");
}

void install_desktop_files() {
    const std::optional<UserPath> icon = icon_file_path();
    const std::optional<UserPath> entry = desktop_entry_path();
    if (!icon || !entry) return;

    // An icon that is there already is left alone. Written as a whole, because a cut-off
    // one would never be replaced.
    if (!has_metadata(icon->full())) {
        (void)create_dir_all(icon->parent());
        const std::span<const uint8_t> png = app_icon_png();
        (void)replace_file(*icon, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    }

    // Both entries follow the executable, so after a move the next start points them at it.
    refresh_entry(*entry, format_desktop_entry("--gui"));

    // Starting at sign-in is the user's choice: only an existing autostart entry is kept
    // up to date, a missing one is not created.
    const std::optional<UserPath> autostart = autostart_entry_path();
    if (!autostart || !has_metadata(autostart->full())) return;
    refresh_entry(*autostart, format_autostart_entry());
}

Status write_autostart_entry() {
    const std::optional<UserPath> path = autostart_entry_path();
    if (!path) return Error{"HOME is not set"};
    const UserPath dir = path->parent();
    if (Status made = create_dir_all(dir); !made) return file_error(dir.full(), made.error_text());
    const std::optional<std::string> text = format_autostart_entry();
    // This program's file is gone and nothing took its place. An entry that is there names
    // the best path known and stays; a new one names the program alone, which the sign-in
    // start looks up on PATH, so that the user's choice is recorded all the same.
    if (!text && has_metadata(path->full())) return {};
    if (Status written = replace_file(*path, text ? *text : format_autostart_entry_for(kProgramName)); !written)
        return file_error(path->full(), written.error_text());
    return {};
}

// Only one receiver may start at sign-in: turning the entry on switches the background
// service off as well (best effort), and turning sign-in start off switches off both.
Status set_autostart(bool enable) {
    if (enable) {
        if (Status written = write_autostart_entry(); !written) return written;
        (void)disable_user_service();
        return {};
    }
    if (const std::optional<UserPath> path = autostart_entry_path(); path && has_metadata(path->full())) {
        if (Status removed = remove_file(*path); !removed) return file_error(path->full(), removed.error_text());
    }
    return disable_user_service();
}

bool autostart_enabled() {
    if (const std::optional<UserPath> path = autostart_entry_path(); path && has_metadata(path->full()))
        return true;
    return user_service_enabled();
}

}  // namespace velmaron
