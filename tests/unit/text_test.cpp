/*
 * Checks the text helpers for numbers, UTF-8, white space and system errors, and the joining of
 * paths. Each test compares results for fixed inputs and shares no state with the others, so their
 * order is free.
 */
#include "common/paths.hpp"
#include "common/result.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace velmaron {
namespace {

TEST(Text, ShortestDecimalIsPlainAndReadsBack) {
    EXPECT_EQ(shortest_decimal(4.0), "4");
    EXPECT_EQ(shortest_decimal(100.0), "100");
    EXPECT_EQ(shortest_decimal(100.5), "100.5");
    EXPECT_EQ(shortest_decimal(150.0), "150");
    EXPECT_EQ(shortest_decimal(0.1), "0.1");
    EXPECT_EQ(shortest_decimal(2.5f), "2.5");
    EXPECT_EQ(shortest_decimal(0.1f), "0.1");    // at float width, not 0.10000000149011612
    EXPECT_EQ(shortest_decimal(0.001f), "0.001");
    EXPECT_EQ(shortest_decimal(1e20), "100000000000000000000");  // never an exponent
    EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");
}

// The one reader of decimal numbers (command line and settings file): a number written out
// in full, read at the width asked for; what no range holds is left to the caller's bounds.
TEST(Text, DecimalNumbersAreReadOnlyWhenWrittenOutInFull) {
    EXPECT_EQ(parse_decimal("+2.5e1"), 25.0);
    EXPECT_EQ(parse_decimal(".5"), 0.5);
    EXPECT_EQ(parse_decimal("5."), 5.0);
    EXPECT_EQ(parse_decimal_f32("0.1"), 0.1f);
    // -0 compares equal to 0, so only signbit can show that the sign was kept.
    ASSERT_TRUE(parse_decimal("-0"));
    EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
    // Too large is not a syntax error: the result is infinity, which a caller has to catch with
    // its own bounds. -1e39 would fit a double but not a float.
    EXPECT_EQ(parse_decimal("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_decimal_f32("-1e39"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(parse_decimal("1e-400"), 0.0);
    for (const char* text : {"", ".", "+", "e1", "1e", "1e+", "inf", "-Infinity", "nan", "0x10", " 1", "1 ", "1,5",
                             "1.5.2", "++1", "1e1.5"}) {
        EXPECT_EQ(parse_decimal(text), std::nullopt) << text;
        EXPECT_EQ(parse_decimal_f32(text), std::nullopt) << text;
    }
}

TEST(Text, LossyDecodingReplacesEachInvalidSequence) {
    EXPECT_EQ(utf8_lossy("plain"), "plain");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_lossy("\xE2\x86"), "\xEF\xBF\xBD");           // truncated arrow: one replacement
    // The valid ü is kept. ED A0 would begin a surrogate, which UTF-8 forbids, so the three bytes
    // are replaced one by one, unlike the cut-off arrow above, whose two bytes are a valid
    // beginning.
    EXPECT_EQ(utf8_lossy("\xC3\xBC\xED\xA0\x80"), "\xC3\xBC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid_utf8("Ünïcode → ok"));
    // C0 AF is an overlong form of the slash, which a strict decoder must refuse.
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
}

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_unicode_whitespace(" \t\n Kitchen PC \r\n"), "Kitchen PC");
    EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0x\xE3\x80\x80"), "x");  // NBSP, ideographic space
    EXPECT_EQ(trim_unicode_whitespace("   "), "");
    // The arrow's first byte, E2, also begins some Unicode spaces, so trimming has to compare
    // whole characters, not bytes.
    EXPECT_EQ(trim_unicode_whitespace("→"), "→");
}

TEST(Text, OsErrorTextCarriesDescriptionAndNumber) {
    // The number and wording are those of Linux.
    EXPECT_EQ(os_error_text(EADDRINUSE), "Address already in use (os error 98)");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(Paths, JoinPutsOneSlash) {
    EXPECT_EQ(join_path("/a", "b/c"), "/a/b/c");
    EXPECT_EQ(join_path("/a/", "b"), "/a/b");
    // An empty base adds no slash, which would turn the relative path into an absolute one.
    EXPECT_EQ(join_path("", "b"), "b");
}

}  // namespace
}  // namespace velmaron
