/*
 * Decodes UTF-8 and converts decimal numbers to and from text, independent of the process's
 * locale. One decoder, utf8_sequence, serves validation, lossy decoding and trimming: each calls
 * it on the bytes that are left and moves on by the length it reports. Numbers must pass a strict
 * syntax check before the C library reads them, so its wider syntax never gets through.
 */
#include "common/text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace velmaron {
namespace {

// Length of the valid UTF-8 sequence at the front of s, or 0 when it is invalid. When it
// is invalid, *bad_len receives the length of the maximal invalid prefix to replace.
size_t utf8_sequence(std::string_view s, char32_t* cp, size_t* bad_len) {
    // The first byte is read unchecked, so s must not be empty. *cp is set only on success;
    // callers test for 0 before they use it.
    const auto b0 = static_cast<unsigned char>(s[0]);
    *bad_len = 1;
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t need;
    char32_t value;
    // These limits apply to the second byte only. E0 and F0 raise the lower one to refuse overlong
    // forms, ED lowers the upper one to keep out the surrogates U+D800 to U+DFFF, and F4 lowers it
    // to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // A continuation byte, C0, C1 or F5 and above cannot start a sequence; it is bad on its
        // own, with length 1.
        return 0;
    }
    for (size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) {
            *bad_len = i;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        // The offending byte is not part of the bad prefix, as it may start a character itself: E2
        // 82 41 gives a bad length of 2, and the 41 is then decoded as "A".
        if (b < l || b > h) {
            *bad_len = i;
            return 0;
        }
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        value = (value << 6) | (b & 0x3F);
    }
    *cp = value;
    return need + 1;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// T must stay the value's own type: 0.1f widened to double would print as 0.10000000149011612.
template <class T>
std::string shortest(T value) {
    // Fixed notation of a double takes fewer than 330 characters, even for the smallest values, so
    // the buffer is large enough.
    std::array<char, 400> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::fixed);
    if (ec != std::errc{}) return "0";
    return std::string(buf.data(), end);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Sign, digits with an optional point (at least one digit in all), optional exponent with
// at least one digit, and nothing else.
bool is_plain_decimal(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so ".5" and "5." pass, while "", "+" and
    // "." fail.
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
// always ".". The text has passed is_plain_decimal, so the whole of it is consumed.
locale_t c_locale() {
    // Made once, on the first call, and kept for the life of the process.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

template <class T>
std::optional<T> read_decimal(std::string_view text) {
    if (!is_plain_decimal(text)) return std::nullopt;
    // The C functions need a terminating null, which a view does not promise.
    const std::string copy(text);
    // A float is read directly, since going through double would round twice and could end on a
    // neighbouring value.
    if constexpr (sizeof(T) == sizeof(float)) return ::strtof_l(copy.c_str(), nullptr, c_locale());
    else return ::strtod_l(copy.c_str(), nullptr, c_locale());
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) { return read_decimal<double>(text); }
std::optional<float> parse_decimal_f32(std::string_view text) { return read_decimal<float>(text); }

size_t utf8_sequence_length(std::string_view bytes) {
    char32_t cp;
    size_t bad;
    return bytes.empty() ? 0 : utf8_sequence(bytes, &cp, &bad);
}

bool is_valid_utf8(std::string_view bytes) {
    char32_t cp;
    size_t bad;
    while (!bytes.empty()) {
        size_t n = utf8_sequence(bytes, &cp, &bad);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: a single bad byte becomes the three bytes of U+FFFD.
    out.reserve(bytes.size());
    char32_t cp;
    size_t bad;
    while (!bytes.empty()) {
        size_t n = utf8_sequence(bytes, &cp, &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // The bad length is at least 1, so the loop moves forward on any input.
            bytes.remove_prefix(bad);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    char32_t cp;
    size_t bad;
    // Leading: decode forwards.
    while (!text.empty()) {
        size_t n = utf8_sequence(text, &cp, &bad);
        if (n == 0 || !is_white_space(cp)) break;
        text.remove_prefix(n);
    }
    // Trailing: find the start of the last sequence, then decode it.
    while (!text.empty()) {
        size_t start = text.size() - 1;
        // Steps back over continuation bytes, to a tail of at most four bytes, the longest
        // sequence. For "a" followed by E3 80 80 (U+3000) it stops at E3.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               text.size() - start < 4)
            --start;
        size_t n = utf8_sequence(text.substr(start), &cp, &bad);
        // The decoded length must cover the whole tail; otherwise the tail is not one character
        // and nothing is cut.
        if (n != text.size() - start || !is_white_space(cp)) break;
        text.remove_suffix(n);
    }
    return text;
}

std::string shortest_decimal(double value) { return shortest(value); }
std::string shortest_decimal(float value) { return shortest(value); }

std::string one_line_error_text(std::string_view text) {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Runs after the trailing breaks are gone, so none of them turns into a blank at the end. Each
    // inner break becomes its own blank: "a\r\nb" gets two.
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

}  // namespace velmaron
