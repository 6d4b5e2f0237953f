#include "common/paths.hpp"

#include <cstdlib>

namespace velmaron {
namespace {

std::optional<std::string> xdg_dir(const char* variable, std::string_view home_suffix) {
    if (const char* v = std::getenv(variable)) return std::string(v);
    if (const char* home = std::getenv("HOME")) return join_path(home, home_suffix);
    return std::nullopt;
}

}  // namespace

std::string join_path(std::string_view first, std::string_view second) {
    std::string out(first);
    if (!out.empty() && out.back() != '/') out += '/';
    out += second;
    return out;
}

std::optional<std::string> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

}  // namespace velmaron
