#include "support/sanitizer_reports.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace velmaron::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Both are read by a sanitized child: AddressSanitizer's runtime takes UBSAN_OPTIONS last, and
// a child with UndefinedBehaviorSanitizer alone reads only that one.
constexpr const char* kOptionVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS"};

std::string g_folder;    // empty while nothing is collected
pid_t g_folder_owner = 0;  // the process that made it
EnvOverrides g_own_options;  // the values this process started with

std::optional<std::string> current(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_or_remove(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

#if defined(__SANITIZE_ADDRESS__)
// The runtime calls this as it ends the process for a finding of its own, after its report:
// nobody else would remove the folder, and nobody else would show what the children reported
// into it by then.
void remove_folder_on_own_finding() {
    if (::getpid() != g_folder_owner) return;  // a forked copy that did not exec: not its folder
    try {
        for (const std::string& report : take_child_reports()) {
            std::fprintf(stderr, "%s%s\n", kChildReportIntro, report.c_str());
        }
    } catch (const std::exception&) {
        // The folder goes all the same.
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}
#endif

}  // namespace

bool collect_child_reports() {
    if (!kSanitized) return false;
    if (!g_folder.empty()) return true;
    char tmpl[] = "/tmp/velmaron-reports-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    // Some tests run the program as another user: it must be able to leave its report here.
    if (::chmod(tmpl, 01777) != 0) throw std::runtime_error(std::string("chmod: ") + std::strerror(errno));
    g_folder = tmpl;
    g_folder_owner = ::getpid();
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(remove_folder_on_own_finding);
#endif
    // Each process writes to "report.<program>.<pid>". A later setting overrides an earlier
    // one, so options the user gave keep everything but where the report goes.
    const std::string where = "log_path=" + g_folder + "/report:log_exe_name=1";
    for (const char* name : kOptionVariables) {
        const std::optional<std::string> own = current(name);
        g_own_options[name] = own;
        set_or_remove(name, own && !own->empty() ? *own + ":" + where : where);
    }
    return true;
}

std::vector<std::string> take_child_reports() {
    std::vector<std::string> reports;
    if (g_folder.empty()) return reports;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(g_folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        reports.push_back(file.filename().string() + ":\n" + read_file(file));
        std::filesystem::remove(file);
    }
    return reports;
}

void stop_collecting_child_reports() {
    if (g_folder.empty()) return;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(nullptr);
#endif
    for (const auto& [name, value] : g_own_options) set_or_remove(name, value);
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    g_folder.clear();
}

EnvOverrides sanitizer_reports_on_own_stderr() {
    return g_folder.empty() ? EnvOverrides{} : g_own_options;
}

}  // namespace velmaron::testing
