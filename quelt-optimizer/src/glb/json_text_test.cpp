/*
 * Pins down the JSON reader and writer: the exact float text, what the parser refuses, which
 * number kinds it keeps and how strings and keys are written. Float formatting is checked both
 * against fixed texts and by reading random values back.
 */
#include "glb/json_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>

namespace quelt_optimizer {
namespace {

Result<Json> parse(const std::string& text) {
    // Passes the size explicitly, so zero bytes inside the text reach the parser.
    return parse_json_text(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(FormatJsonFloat, ShortestFormWithFractionOrExponent) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.7, "0.7"},
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e20, "1e20"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {3.4028234663852886e38, "3.4028234663852886e38"},
        {-3.4028234663852886e38, "-3.4028234663852886e38"},
        {-669.3640747070312, "-669.3640747070312"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    // The table holds both sides of each switch in notation: 1e15 and 1e16, 1e-5 and 1e-6.
    for (const auto& c : cases) EXPECT_EQ(format_json_float(c.value), c.text) << c.text;
}

TEST(FormatJsonFloat, ReadsBackAsTheSameDouble) {
    // The fixed seed repeats the same values on each run. Random bit patterns spread over the
    // whole exponent range, not just over everyday numbers.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // NaN and infinity have no JSON number, and the writer turns them into null before
        // formatting.
        if (!std::isfinite(d)) continue;
        std::string text = format_json_float(d);
        double back = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(ec, std::errc()) << text;
        ASSERT_EQ(ptr, text.data() + text.size()) << text;
        // Comparing bytes also catches a lost sign of zero, which == would miss.
        ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
        ASSERT_TRUE(text.find_first_of(".e") != std::string::npos) << text;
    }
}

TEST(ParseJsonText, AcceptsOneValueWithSurroundingWhitespace) {
    for (const char* text : {"{}", "  {\"a\":1}   ", "[1,2]\n\t\r ", "3", "\"s\"", "null", "true"}) {
        EXPECT_TRUE(parse(text).ok()) << text;
    }
}

TEST(ParseJsonText, RefusesWhatIsNotExactlyOneJsonText) {
    // The explicit lengths keep the zero bytes: 7 characters of JSON plus 3 zeros make 10, and 7
    // plus one zero plus "garbage" make 15.
    const std::string cases[] = {
        std::string("{\"a\":1}\0\0\0", 10),  // zero-byte padding
        std::string("{\"a\":1}\0garbage", 15),
        "\xEF\xBB\xBF{}",  // byte-order mark
        "{} {}",
        "{\"a\":1,}",
        "",
        "{\"a\":\"\xFF\"}",  // invalid UTF-8
        "[1e400]",
        std::string(200, '[') + std::string(200, ']'),  // nesting beyond the limit
    };
    for (const auto& text : cases) EXPECT_FALSE(parse(text).ok()) << text;
}

TEST(ParseJsonText, KeepsNumberKindsAndLastRepeatedKey) {
    // The value of "big" is 2^64, one more than uint64_t holds, so it turns into a float. 1e2 is
    // whole, but its exponent makes it a float too.
    auto json = parse(R"({"u":1,"i":-1,"f":1.0,"big":18446744073709551616,"k":1,"k":2,"e":1e2})");
    ASSERT_TRUE(json.ok());
    EXPECT_TRUE((*json)["u"].is_number_unsigned());
    // The library counts unsigned values as integers as well, so the second test is needed to
    // prove the signed kind.
    EXPECT_TRUE((*json)["i"].is_number_integer() && !(*json)["i"].is_number_unsigned());
    EXPECT_TRUE((*json)["f"].is_number_float());
    EXPECT_TRUE((*json)["big"].is_number_float());
    EXPECT_TRUE((*json)["e"].is_number_float());
    EXPECT_EQ((*json)["k"], 2);
}

TEST(SerializeJson, CompactSortedEscapedAndNullForNonFinite) {
    auto json = parse(R"({"b":[1,-2,0.5,1.0],"a":{"z":true,"y":null},"B":"q\"\\\n\u0001é"})");
    ASSERT_TRUE(json.ok());
    (*json)["c"] = std::numeric_limits<double>::infinity();
    (*json)["d"] = std::nan("");
    auto text = serialize_json(*json);
    ASSERT_TRUE(text.ok());
    // Keys sort by byte value, so "B" (0x42) comes before "a" (0x61). The control character is
    // escaped again, while é stays as UTF-8.
    EXPECT_EQ(*text, "{\"B\":\"q\\\"\\\\\\n\\u0001é\",\"a\":{\"y\":null,\"z\":true},\"b\":[1,-2,0.5,1.0],\"c\":null,\"d\":null}");
}

TEST(SerializeJson, RefusesInvalidUtf8) {
    // 0xC3 opens a two-byte character, but 0x28 is no continuation byte. The value is built
    // directly because the parser would refuse such text.
    Json json = {{"name", std::string("\xC3\x28")}};
    auto text = serialize_json(json);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(), "Failed to serialize JSON");
}

}  // namespace
}  // namespace quelt_optimizer
