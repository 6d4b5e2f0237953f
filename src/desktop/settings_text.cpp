// The settings file's text: its reader and its writer, kept free of files and shared state
// so that they can be tested and fuzzed on their own.
#include "desktop/settings.hpp"

#include "common/text.hpp"

#include <optional>
#include <string>

namespace velmaron {
namespace {

void apply_line(Settings& settings, std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = trim_unicode_whitespace(line.substr(0, eq));
    const std::string_view value = trim_unicode_whitespace(line.substr(eq + 1));
    if (key == "gain") {
        if (auto gain = parse_decimal_f32(value); gain && gain_in_range(*gain)) settings.gain = *gain;
    } else if (key == "prefill_ms") {
        if (auto prefill = parse_decimal(value); prefill && prefill_in_range(*prefill)) settings.prefill_ms = *prefill;
    } else if (key == "device") {
        settings.device = std::string(value);
    }
}

}  // namespace

Settings parse_settings(std::string_view text) {
    Settings settings;
    if (!is_valid_utf8(text)) return settings;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A line that ends in CR LF loses its CR to the trimming of the key and the value.
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        apply_line(settings, line);
    }
    return settings;
}

std::string format_settings(const Settings& settings) {
    std::string text = "gain=" + shortest_decimal(settings.gain);
    text += "\nprefill_ms=" + shortest_decimal(settings.prefill_ms);
    text += "\ndevice=" + settings.device;
    text += '\n';
    return text;
}

}  // namespace velmaron
