/*
 * Checks the number parsers and the white-space helpers against literal inputs, accepted and
 * refused, with exact float comparison because the parser promises correct rounding.
 */
#include "glb/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelt_optimizer {
namespace {

TEST(ParseF32, AcceptsDecimalTextAndTheWords) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* text;
        float value;
    } cases[] = {
        {"1", 1.0f},       {"+1.5", 1.5f},    {"-2", -2.0f},     {".5", 0.5f},      {"5.", 5.0f},
        {"1e3", 1000.0f},  {"1E+3", 1000.0f}, {"25e-1", 2.5f},   {"0.1", 0.1f},     {"inf", inf},
        {"-Infinity", -inf}, {"INF", inf},    {"1e39", inf},     {"-1e400", -inf},  {"1e-50", 0.0f},
        {"3.4028235e38", 3.4028235e38f},      {"1.17549435e-38", 1.17549435e-38f},
        {"0.000000000000000000000000000000000000000000001", 1e-45f},
    };
    for (const auto& c : cases) {
        auto v = parse_f32(c.text);
        // Stops the test before an empty optional is dereferenced below.
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // NaN compares unequal to itself, so it cannot sit in the table above.
    EXPECT_TRUE(std::isnan(*parse_f32("NaN")));
    // -0 equals 0 under ==, so the sign bit has to be tested.
    EXPECT_TRUE(std::signbit(*parse_f32("-0")));
}

TEST(ParseF32, RefusesEverythingElse) {
    for (const char* text : {"", "+", "-", ".", "e5", "1e", "1e+", "1,5", "0x10", "1f", "1.5.2", "++1", "+-1",
                             "nan(1)", "infin", " 1", "1 "}) {
        EXPECT_FALSE(parse_f32(text).has_value()) << text;
    }
}

TEST(ParseU64, DigitsWithOptionalPlusBelowTwoToThe64) {
    EXPECT_EQ(parse_u64("7"), 7u);
    EXPECT_EQ(parse_u64("+7"), 7u);
    EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
    // 18446744073709551616 is 2^64, one past the largest value, and must be refused rather than
    // wrap to 0.
    for (const char* text : {"", "+", "-1", "18446744073709551616", "1a", " 1"}) {
        EXPECT_FALSE(parse_u64(text).has_value()) << text;
    }
}

TEST(UnicodeSpace, TrimsAndSplitsAtUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_space("\xC2\xA0 v 1\t\xE3\x80\x80"), "v 1");
    std::vector<std::string> pieces;
    // The literal is split after \x83 and \x85 because b and d are hex digits and would extend the
    // escape. Vertical tab plus space is one gap and must not yield an empty piece.
    for_each_piece("a\xE2\x80\x83" "b\x0B c\xC2\x85" "d", [&](std::string_view p) { pieces.emplace_back(p); });
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "c", "d"}));
    // U+00E9 ("é") must not be mistaken for white space by the byte-wise check.
    EXPECT_EQ(trim_unicode_space("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace quelt_optimizer
