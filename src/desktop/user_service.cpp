/*
 * Controls the service through systemctl calls and by writing or deleting its unit file, each file
 * change being followed by a daemon-reload. Installing stops at the first failure, while tearing
 * down carries on past systemctl's. The quoting functions prepare single words for ExecStart, and
 * user_unit_text inserts the finished value as it stands. No state is kept between calls, so each
 * query asks systemctl again.
 */
#include "desktop/user_service.hpp"

#include "common/io.hpp"
#include "common/paths.hpp"
#include "common/product.hpp"
#include "common/text.hpp"
#include "desktop/systemctl.hpp"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace velmaron {
namespace {

void append_hex_escape(std::string& out, unsigned char byte) {
    out += fmt::format("\\x{:02x}", byte);
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Escapes shared by both quoting styles: the quote character of the style and the
// backslash get a backslash, "%" is doubled so that no specifier is expanded, control
// characters and bytes that are not UTF-8 become \xNN (the unescaping gives back the raw
// byte), and, for arguments, "$" is doubled so that no environment variable is
// substituted when the service starts.
std::string escape_for_exec(std::string_view value, char quote, bool double_dollar) {
    std::string out;
    out.reserve(value.size() + 2);
    out += quote;
    while (!value.empty()) {
        const auto c = static_cast<unsigned char>(value[0]);
        // A valid multi-byte character is copied whole, so its later bytes are never examined on
        // their own. Length 0 marks an invalid sequence: one byte is escaped and the scan resumes
        // at the next, so the bytes FF 41 become \xffA.
        if (c >= 0x80) {
            size_t length = utf8_sequence_length(value);
            if (length == 0) {
                append_hex_escape(out, c);
                value.remove_prefix(1);
            } else {
                out.append(value.substr(0, length));
                value.remove_prefix(length);
            }
            continue;
        }
        // Only the quote of the current style is escaped: between single quotes, it's becomes
        // 'it\'s', while a double quote passes through unchanged.
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$' && double_dollar) {
            out += "$$";
        } else if (is_control(c)) {
            append_hex_escape(out, c);
        } else {
            out += static_cast<char>(c);
        }
        value.remove_prefix(1);
    }
    out += quote;
    return out;
}

bool succeeds(const std::vector<std::string>& args) { return !run_systemctl_user(args).has_value(); }

}  // namespace

bool user_service_enabled() { return succeeds({"is-enabled", "--quiet", kServiceUnitName}); }

bool user_service_active() { return succeeds({"is-active", "--quiet", kServiceUnitName}); }

Status disable_user_service() {
    // A query that fails also counts as not enabled, and the function then reports success without
    // calling disable.
    if (!user_service_enabled()) return {};
    if (std::optional<SystemctlFailure> failed = run_systemctl_user({"disable", kServiceUnitName}))
        return Error{std::move(failed->text)};
    return {};
}

Status tear_down_user_service() {
    (void)run_systemctl_user({"disable", "--now", kServiceUnitName});
    if (const std::optional<UserPath> unit_path = user_unit_path()) {
        struct stat st {};
        // lstat looks at the entry itself, so a symlink whose target is gone is still found and
        // removed. A missing file is no error and leads straight to the reload.
        if (::lstat(unit_path->full().c_str(), &st) == 0) {
            if (Status removed = remove_file(*unit_path); !removed)
                return Error{fmt::format("remove {}: {}", utf8_lossy(unit_path->full()), removed.error_text())};
        }
    }
    (void)run_systemctl_user({"daemon-reload"});
    return {};
}

Status install_user_service(std::string_view exec_start) {
    const std::optional<UserPath> unit_path = user_unit_path();
    if (!unit_path) return Error{"neither XDG_CONFIG_HOME nor HOME is set"};
    if (Status made = create_dir_all(unit_path->parent()); !made)
        return Error{fmt::format("create unit dir: {}", made.error_text())};
    if (Status written = replace_file(*unit_path, user_unit_text(exec_start)); !written)
        return Error{fmt::format("write {}: {}", utf8_lossy(unit_path->full()), written.error_text())};

    // The order matters: the manager must read the new file before it can enable the unit from it,
    // and restart, unlike start, makes an already running service take up the new ExecStart.
    const std::vector<std::vector<std::string>> calls = {
        {"daemon-reload"},
        {"enable", kServiceUnitName},
        {"restart", kServiceUnitName},
    };
    for (const auto& args : calls) {
        // Nothing is rolled back: when restart fails, the unit file stays in place and the service
        // stays enabled.
        if (std::optional<SystemctlFailure> failed = run_systemctl_user(args)) return Error{failed->with_command()};
    }
    return {};
}

std::string exec_start_quoted(std::string_view value) {
    return escape_for_exec(value, '\'', true);
}

std::string exec_start_program(std::string_view path) {
    std::string text = utf8_lossy(path);
    bool needs_quotes = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The percent sign is not a reason to quote, since both paths double it: /opt/a%b becomes
        // /opt/a%%b, and /opt/my app becomes "/opt/my app".
        if (c == ' ' || c == '"' || c == '\'' || c == '\\' || is_control(c)) needs_quotes = true;
    }
    if (needs_quotes) return escape_for_exec(text, '"', false);
    std::string out;
    for (char ch : text) {
        if (ch == '%') out += '%';
        out += ch;
    }
    return out;
}

std::string user_unit_text(std::string_view exec_start) {
    // The value must already be escaped, because a raw line break in it would end the ExecStart
    // line. Restart=always brings the service back even after a clean exit, but not after a stop
    // through systemctl.
    return fmt::format(
        "[Unit]\n"
        "Description=Velmaron receiver (phone microphone as a PipeWire source)\n"
        "After=pipewire.service wireplumber.service\n"
        "Wants=pipewire.service\n"
        "\n"
        "[Service]\n"
        "ExecStart={}\n"
        "Restart=always\n"
        "RestartSec=2\n"
        "\n"
        "[Install]\n"
        "WantedBy=default.target\n",
        exec_start);
}

}  // namespace velmaron
