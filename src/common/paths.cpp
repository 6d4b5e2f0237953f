#include "common/paths.hpp"

#include "common/product.hpp"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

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

std::optional<std::string> user_unit_path() {
    std::optional<std::string> config = config_dir();
    if (!config) return std::nullopt;
    return join_path(*config, std::string("systemd/user/") + kServiceUnitName);
}

std::optional<std::string> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::string> own_executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return os_error(errno);
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace velmaron
