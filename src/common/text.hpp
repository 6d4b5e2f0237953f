#pragma once
// Small text rules shared by several modules: lossy UTF-8 decoding, Unicode white-space
// trimming, reading a decimal number and the shortest plain decimal form of one.

#include <optional>
#include <string>
#include <string_view>

namespace velmaron {

bool is_valid_utf8(std::string_view bytes);

// Length of the valid UTF-8 sequence that starts the (non-empty) bytes, 0 when they do not
// start with one.
size_t utf8_sequence_length(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Strips Unicode White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// A library's error text as one line: trailing line breaks and blanks dropped, inner line
// breaks turned into blanks, so that every message quoting it stays one line on the console
// and in the journal (D-Bus daemons end some refusals with a line break of their own).
std::string one_line_error_text(std::string_view text);

// A decimal number and nothing else: an optional sign, digits with an optional point (at
// least one digit in all), an optional exponent with at least one digit. Hexadecimal forms,
// words such as "inf" or "nan", blanks and trailing characters are not numbers here. Read
// in the "C" locale (the point is always ".") at the width of the result, rounded once: a
// magnitude beyond the type's range reads as infinity and one below it as (signed) zero or
// a subnormal, the nearest value of that width.
std::optional<double> parse_decimal(std::string_view text);
std::optional<float> parse_decimal_f32(std::string_view text);

// The fewest digits that read back as the same value at the value's own width, in plain
// notation without an exponent: 4.0 gives "4", 2.5 gives "2.5", 0.1f gives "0.1".
std::string shortest_decimal(double value);
std::string shortest_decimal(float value);

}  // namespace velmaron
