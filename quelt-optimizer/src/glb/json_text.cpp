/*
 * Reads and writes JSON text under one nesting limit, and reports failures as errors rather than
 * exceptions. Reading runs cheap checks over the raw bytes before the library parser builds
 * anything. Writing walks the value recursively and appends to a single string, which is dropped
 * if any part fails. Floats go through their own formatter, so their text does not depend on the
 * library's number style.
 */
#include "glb/json_text.hpp"

#include "glb/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace quelt_optimizer {
namespace {

// Checks the nesting depth without parsing: counts brackets outside strings.
bool within_depth_limit(const uint8_t* data, size_t size) {
    // Only the count is tracked, not whether brackets match; mismatches are left to the parser.
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = data[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so that an escaped quote does not end the string
                // and expose its brackets to the count.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The 128th open bracket passes and the 129th is refused.
            if (++depth > kMaxJsonDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

void append_escaped_string(std::string& out, const std::string& s) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

// Returns false at the first value that cannot be written, leaving partial text in the output for
// the caller to discard. The root has depth 0, so a scalar inside 128 nested arrays sits at depth
// 128 and still passes: what the parser accepts is not too deep to write.
bool append_value(std::string& out, const Json& v, int depth) {
    if (depth > kMaxJsonDepth) return false;
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return true;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return true;
        case Json::value_t::number_unsigned:
            // Unsigned and signed integers are read separately, because values above INT64_MAX fit
            // only the unsigned type.
            out += std::to_string(v.get<uint64_t>());
            return true;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<int64_t>());
            return true;
        case Json::value_t::number_float: {
            double d = v.get<double>();
            out += std::isfinite(d) ? format_json_float(d) : "null";
            return true;
        }
        case Json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            if (!is_valid_utf8(s)) return false;
            append_escaped_string(out, s);
            return true;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.push_back(',');
                first = false;
                if (!append_value(out, item, depth + 1)) return false;
            }
            out.push_back(']');
            return true;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                if (!is_valid_utf8(key)) return false;
                append_escaped_string(out, key);
                out.push_back(':');
                if (!append_value(out, item, depth + 1)) return false;
            }
            out.push_back('}');
            return true;
        }
        case Json::value_t::binary:
            // Binary values have no JSON form, so they fail the whole write.
            return false;
    }
    return false;
}

}  // namespace

Result<Json> parse_json_text(const uint8_t* data, size_t size) {
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        return Error("byte-order mark at line 1 column 1 is not JSON");
    }
    // The parser stops at a zero byte as if the input ended there; a zero byte
    // is never valid JSON (not even inside a string), so refuse it up front.
    if (const void* zero = std::memchr(data, 0, size); zero != nullptr) {
        size_t at = static_cast<const uint8_t*>(zero) - data;
        return Error("zero byte at offset " + std::to_string(at) + " is not JSON");
    }
    // Must come before the parse, so that a document nested too deeply is never built and never
    // has to be destroyed.
    if (!within_depth_limit(data, size)) {
        return Error("recursion limit exceeded: nesting deeper than " + std::to_string(kMaxJsonDepth));
    }
    try {
        // The parser throws on text left after the value, on invalid UTF-8 and on numbers too
        // large for a double, such as 1e400.
        return Json::parse(data, data + size);
    } catch (const Json::exception& e) {
        return Error(e.what());
    } catch (const std::bad_alloc&) {
        return Error("out of memory while parsing JSON");
    }
}

Result<std::string> serialize_json(const Json& value) {
    std::string out;
    try {
        if (!append_value(out, value, 0)) {
            return Error("Failed to serialize JSON", Error("string is not valid UTF-8 or nesting too deep"));
        }
    } catch (const std::bad_alloc&) {
        return Error("Failed to serialize JSON", Error("out of memory"));
    }
    return out;
}

std::string format_json_float(double value) {
    // Both zeros compare equal to 0.0, so the sign bit tells them apart.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // Scientific shortest form: "[-]d[.ddd]e[+-]xx".
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double; at
    // most about 24 characters, well within the buffer.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    size_t e_pos = sci.find('e');
    std::string digits;
    // Dropping the point leaves bare digits to place again: 123.456 arrives as 1.23456e+02 and
    // yields "123456" with exponent 2.
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exp10 = 0;
    // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    // exp10 is the exponent of the leading digit.
    const int length = static_cast<int>(digits.size());
    std::string out;
    if (negative) out.push_back('-');
    // Plain notation covers leading exponents from -5 to 15: 1e15 is written out in full, while
    // 1e16 and 1e-6 keep an exponent.
    if (exp10 >= -5 && exp10 <= 15) {
        if (exp10 >= length - 1) {
            // Whole number: digits, zeros, ".0".
            out += digits;
            out.append(static_cast<size_t>(exp10 - (length - 1)), '0');
            out += ".0";
        } else if (exp10 >= 0) {
            // The integer part has exp10 + 1 digits: "123456" with exponent 2 splits into 123 and
            // 456.
            out += digits.substr(0, static_cast<size_t>(exp10 + 1));
            out.push_back('.');
            out += digits.substr(static_cast<size_t>(exp10 + 1));
        } else {
            out += "0.";
            // For 1.25e-5 the digits are "125" and four zeros follow the point, giving 0.0000125.
            out.append(static_cast<size_t>(-exp10 - 1), '0');
            out += digits;
        }
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        // Writing the exponent from the integer drops the plus sign and leading zeros, so e+16
        // becomes e16 and e-06 becomes e-6.
        out += std::to_string(exp10);
    }
    return out;
}

}  // namespace quelt_optimizer
