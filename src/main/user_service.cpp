#include "main/user_service.hpp"

#include "common/console.hpp"
#include "common/io.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "desktop/systemctl.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

[[noreturn]] void fail(const std::string& text) {
    err_line("autostart: {}", text);
    std::exit(1);
}

std::string unit_path_or_fail() {
    std::optional<std::string> path = user_unit_path();
    if (!path) fail("neither XDG_CONFIG_HOME nor HOME is set");
    return *path;
}

}  // namespace

std::string exec_start_quoted(std::string_view value) {
    return escape_for_exec(value, '\'', true);
}

std::string exec_start_program(std::string_view path) {
    std::string text = utf8_lossy(path);
    bool needs_quotes = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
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

std::string exec_start_line(std::string_view executable_path, const Options& options) {
    std::string line = exec_start_program(executable_path);
    if (options.name != kDefaultName) line += " --name " + exec_start_quoted(options.name);
    if (options.node_name != kDefaultNodeName)
        line += " --node-name " + exec_start_quoted(options.node_name);
    if (options.channels != 1) line += fmt::format(" --channels {}", options.channels);
    if (options.gain != 1.0f) line += " --gain " + shortest_decimal(options.gain);
    if (options.prefill_ms != kDefaultPrefillMs)
        line += " --prefill-ms " + shortest_decimal(options.prefill_ms);
    if (options.mdns == MdnsMode::Off) line += " --no-mdns";
    if (options.fifo) line += " --fifo " + exec_start_quoted(*options.fifo);
    return line;
}

std::string user_unit_text(std::string_view exec_start) {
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

void install_user_service(const Options& options) {
    const std::string unit_path = unit_path_or_fail();

    if (Status made = create_dir_all(parent_dir(unit_path)); !made)
        fail(fmt::format("create unit dir: {}", made.error_text()));

    Result<ProgramToRerun> program = program_to_rerun();
    if (!program) fail(fmt::format("cannot resolve own path: {}", program.error_text()));
    // This program's file was deleted and nothing replaced it: no path would start it.
    if (!program.value().named_path) fail(fmt::format("cannot resolve own path: {}", os_error_text(ENOENT)));

    const std::string text = user_unit_text(exec_start_line(*program.value().named_path, options));
    if (Status written = replace_file(unit_path, text); !written)
        fail(fmt::format("write {}: {}", utf8_lossy(unit_path), written.error_text()));

    const std::vector<std::vector<std::string>> calls = {
        {"--user", "daemon-reload"},
        {"--user", "enable", kServiceUnitName},
        {"--user", "restart", kServiceUnitName},
    };
    for (const auto& args : calls) {
        if (Status done = run_systemctl(args); !done) fail(done.error_text());
    }

    // Lingering keeps the user manager (and so the service) running without a login
    // session. It is a wish, not a requirement: a refusal only adds a note.
    const char* user = std::getenv("USER");
    std::string user_text = user != nullptr && is_valid_utf8(user) ? user : "";
    Result<ProcessExit> linger = run_direct({"loginctl", "enable-linger", user_text});
    const bool lingering = linger.ok() && linger.value().success();

    std::string message = fmt::format("autostart on → {}\n  systemctl --user status velmaron-receiver",
                                      utf8_lossy(unit_path));
    if (!lingering) {
        message +=
            "\n  (could not enable lingering — run `sudo loginctl enable-linger $USER` if you "
            "want it alive without a login session)";
    }
    out_line("{}", message);
    std::exit(0);
}

void remove_user_service() {
    const std::string unit_path = unit_path_or_fail();

    // Stopping and reloading are best effort: with no user manager (or no systemctl) the
    // unit file still has to go.
    (void)run_systemctl({"--user", "disable", "--now", kServiceUnitName});

    struct stat st {};
    if (::lstat(unit_path.c_str(), &st) == 0 && ::unlink(unit_path.c_str()) != 0)
        fail(fmt::format("remove {}: {}", utf8_lossy(unit_path), os_error_text(errno)));

    (void)run_systemctl({"--user", "daemon-reload"});

    out_line("autostart off (unit removed)");
    std::exit(0);
}

}  // namespace velmaron
