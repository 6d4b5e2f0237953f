/*
 * Finds the user's configuration and data folders and decides which program a later start should
 * run. The base from the environment stays apart from the part below it, and joining or taking a
 * parent changes only the latter. The choice of program is split in two: program_to_rerun reads
 * the link and looks at the disk, then program_to_rerun_from applies the rule to those findings
 * without touching a file.
 */
#include "common/paths.hpp"

#include "common/io.hpp"
#include "common/product.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaron {
namespace {

// The kernel's link to the running image, which stays valid after its file is gone.
constexpr const char* kSelfExe = "/proc/self/exe";
// What the kernel appends to the link's text once the image's file has been unlinked.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// The path in the link's text when that says the file was unlinked.
std::optional<std::string_view> undeleted_path(std::string_view link_text) {
    if (!link_text.ends_with(kDeletedSuffix)) return std::nullopt;
    // The result is a view into link_text, so it lives no longer than the caller's string.
    return link_text.substr(0, link_text.size() - kDeletedSuffix.size());
}

std::optional<UserPath> xdg_dir(const char* variable, std::string_view home_suffix) {
    if (const char* v = std::getenv(variable)) return UserPath{v, ""};
    // With HOME, the suffix goes into the part below, so that saves check those folders for links
    // too.
    if (const char* home = std::getenv("HOME")) return UserPath{home, std::string(home_suffix)};
    return std::nullopt;
}

}  // namespace

std::string join_path(std::string_view first, std::string_view second) {
    std::string out(first);
    // An empty first part gets no slash, which keeps the part below relative: "" and "systemd"
    // give "systemd", not "/systemd".
    if (!out.empty() && out.back() != '/') out += '/';
    out += second;
    return out;
}

std::string UserPath::full() const { return below.empty() ? base : join_path(base, below); }

UserPath UserPath::join(std::string_view relative) const { return {base, join_path(below, relative)}; }

UserPath UserPath::parent() const { return {base, parent_dir(below)}; }

std::optional<UserPath> user_unit_path() {
    std::optional<UserPath> config = config_dir();
    if (!config) return std::nullopt;
    return config->join(std::string("systemd/user/") + kServiceUnitName);
}

std::optional<UserPath> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<UserPath> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

ProgramToRerun program_to_rerun_from(std::string_view link_text, bool undeleted_path_exists) {
    const std::optional<std::string_view> undeleted = undeleted_path(link_text);
    if (!undeleted) return {std::string(link_text), std::string(link_text)};
    if (!undeleted_path_exists) return {kSelfExe, std::nullopt};
    return {std::string(*undeleted), std::string(*undeleted)};
}

bool is_runnable_file(const std::string& path) {
    struct stat st {};
    // The file type is tested as well because access() also grants X_OK on a directory that may be
    // searched.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<ProgramToRerun> program_to_rerun() {
    Result<std::string> link = read_link(kSelfExe);
    if (!link) return link.error();
    // Without the suffix the disk is not looked at, and the false passed on has no effect, since
    // program_to_rerun_from tests the suffix first.
    const std::optional<std::string_view> undeleted = undeleted_path(link.value());
    return program_to_rerun_from(link.value(), undeleted && is_runnable_file(std::string(*undeleted)));
}

}  // namespace velmaron
