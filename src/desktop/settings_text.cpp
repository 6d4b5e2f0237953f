// The settings file's text: its reader and its writer, kept free of files and shared state
// so that they can be tested and fuzzed on their own.
#include "desktop/settings.hpp"

#include "common/text.hpp"

#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>

namespace velmaron {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A finite decimal number and nothing else: sign, digits with an optional point (at least
// one digit in all), optional exponent with at least one digit. Hexadecimal forms, words
// such as "inf" or "nan", inner spaces and trailing characters are not numbers here.
bool is_plain_decimal(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

// strtod in the "C" locale, whatever locale the process runs in: the decimal point is
// always ".". The text has passed is_plain_decimal, so the whole of it is consumed; a
// magnitude beyond the type's range reads as infinity and one below it as (signed) zero or
// a subnormal, which is the nearest value of that width.
locale_t c_locale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

template <class T>
std::optional<T> read_decimal(std::string_view text) {
    if (!is_plain_decimal(text)) return std::nullopt;
    const std::string copy(text);
    T value;
    if constexpr (sizeof(T) == sizeof(float)) value = ::strtof_l(copy.c_str(), nullptr, c_locale());
    else value = ::strtod_l(copy.c_str(), nullptr, c_locale());
    return value;
}

void apply_line(Settings& settings, std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = trim_unicode_whitespace(line.substr(0, eq));
    const std::string_view value = trim_unicode_whitespace(line.substr(eq + 1));
    if (key == "gain") {
        // NaN fails both comparisons, infinity the upper bound.
        if (auto gain = read_decimal<float>(value); gain && *gain > 0.0f && *gain <= 64.0f)
            settings.gain = *gain;
    } else if (key == "prefill_ms") {
        if (auto prefill = read_decimal<double>(value);
            prefill && *prefill >= 0.0 && *prefill < 1000.0)
            settings.prefill_ms = *prefill;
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
        if (lf != std::string_view::npos) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            text.remove_prefix(lf + 1);
        } else {
            text = {};
        }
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
