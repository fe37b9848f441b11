/*
 * Converts text to numbers and back, recognises Unicode white space and checks UTF-8, with no
 * shared state and no use of the locale. The number parsers must match the entire view and return
 * nullopt otherwise, so callers strip surrounding space first. Float parsing checks the grammar by
 * hand, lets from_chars do the conversion, and settles out-of-range results itself.
 */
#include "glb/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace quelt_optimizer {
namespace {

// Folds ASCII letters of the first argument only, so the second must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Too large a number becomes infinity and too small a one becomes zero; nullopt is kept for text
// that is no number.
std::optional<float> parse_f32(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // The words are tried on the text after the sign, so "+INF" and "-infinity" are accepted.
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) {
        return negative ? -std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::quiet_NaN();
    }

    // Validate the grammar ourselves; from_chars alone would accept forms we
    // must refuse (and refuse a leading '+').
    size_t i = 0;
    size_t int_digits = 0, frac_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    const size_t mantissa_end = i;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;

    float value = 0.0f;
    // Reads the text without its sign, since from_chars refuses a plus. On a range error it leaves
    // the value unset and does not say which end was passed.
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal exponent of
        // the leading non-zero digit.
        int64_t lead = 0;
        bool found = false;
        // Each zero before the first other digit moves the position down by one. For "0.001" it
        // goes from 1 to -2, so lead is -3, the exponent of 1e-3.
        int64_t position = static_cast<int64_t>(int_digits);  // digits before the point
        for (size_t k = 0; k < mantissa_end; ++k) {
            if (body[k] == '.') continue;
            if (body[k] != '0') {
                found = true;
                break;
            }
            --position;
        }
        lead = position - 1;
        if (mantissa_end < body.size()) {
            size_t k = mantissa_end + 1;
            bool exp_negative = false;
            if (body[k] == '+' || body[k] == '-') exp_negative = body[k++] == '-';
            int64_t e = 0;
            // The cap at 2^40 keeps a very long exponent from overflowing, while still far
            // outweighing the mantissa's digits in ordinary input.
            for (; k < body.size(); ++k) e = std::min<int64_t>(e * 10 + (body[k] - '0'), int64_t{1} << 40);
            lead += exp_negative ? -e : e;
        }
        // "1e39" has lead 39 and gives infinity; "0.001e-50" has lead -53 and gives zero.
        value = (found && lead > 0) ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    // Applying the sign last keeps it on zeros as well: "-0" gives -0.0.
    return negative ? -value : value;
}

// Accepts one leading plus and then only digits. An empty text, a lone plus, a minus sign or a
// value above UINT64_MAX gives nullopt.
std::optional<uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        // Checked without a division per digit: face lines are mostly digits.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

// Returns the byte length of the space character at i, or 0 if there is none; ASCII spaces also
// give 0. The index must lie inside the view, because the first byte is read unchecked.
size_t non_ascii_space_length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    if (c < 0x80) return 0;
    size_t left = s.size() - i;
    if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
    // From here on three bytes are known to be there, so the tests below can read b(1) and b(2).
    if (left < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80) {
        unsigned char t = b(2);
        if (t <= 0x8A) return 3;                // U+2000..U+200A
        if (t == 0xA8 || t == 0xA9) return 3;   // U+2028, U+2029
        if (t == 0xAF) return 3;                // U+202F
        return 0;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t w = unicode_space_length(s, start);
        if (w == 0) break;
        start += w;
    }
    s.remove_prefix(start);
    // Trailing: step back over whole characters.
    for (;;) {
        if (s.empty()) break;
        size_t last = s.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
        // The step back ends on a lead byte, and the space must reach exactly to the end. For "a"
        // followed by C2 A0, last stops at C2, the width is 2 and both bytes go.
        size_t w = unicode_space_length(s, last);
        if (w == 0 || last + w != s.size()) break;
        s.remove_suffix(w);
    }
    return s;
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length; a stray continuation byte or one from 0xF8 up gives 0
        // and is refused.
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || s.size() - i < len) return false;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Refuses characters written longer than needed (C0 80 decodes to 0), surrogates, and
        // values beyond the Unicode range.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

// Gives the shortest text that reads back as the same float. Unlike the JSON float format it adds
// no fraction, so 1 is written as "1".
std::string shortest_text(float value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

}  // namespace quelt_optimizer
