// Number and white-space rules shared by the text-based importers (OBJ, 3MF).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_optimizer {

// Decimal floating-point text as a 32-bit float, correctly rounded: optional
// sign, digits with an optional point and fraction (at least one digit),
// optional exponent; or inf, infinity, nan in any letter case. Nothing else
// (no hex, no decimal comma, no trailing letters). Out-of-range values become
// infinity or zero. Independent of the process locale.
std::optional<float> parse_f32(std::string_view text);

// The shortest decimal text that `parse_f32` reads back as `value` ("0.05",
// "1", "30"), for defaults shown to users and handed to the page.
std::string shortest_text(float value);

// Unsigned decimal below 2^64: optional "+" then digits only.
std::optional<uint64_t> parse_u64(std::string_view text);

// The same for a character that does not start with an ASCII byte.
size_t non_ascii_space_length(std::string_view s, size_t i);

// Length in bytes of the Unicode white-space character starting at `s[i]`, or
// 0 when there is none. Bytes that are not UTF-8 are never white space.
// Inline for the ASCII bytes that make up nearly all of a model's text.
inline size_t unicode_space_length(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
    return non_ascii_space_length(s, i);
}

// `s` without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view s);

// Calls `piece` for every maximal run of non-white-space characters.
template <class Fn>
void for_each_piece(std::string_view s, Fn&& piece) {
    size_t i = 0;
    while (i < s.size()) {
        size_t w = unicode_space_length(s, i);
        if (w > 0) {
            i += w;
            continue;
        }
        size_t start = i;
        while (i < s.size() && unicode_space_length(s, i) == 0) ++i;
        piece(s.substr(start, i - start));
    }
}

// True when every byte sequence in `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace quelt_optimizer
