// JSON text rules of the container: strict parsing of one JSON text and
// compact, key-sorted writing with shortest round-trip floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "glb/glb.hpp"

namespace quelt_optimizer {

// Nesting deeper than this is refused, so that neither parsing, writing nor
// destroying a hostile document can exhaust the stack.
inline constexpr int kMaxJsonDepth = 128;

// Parses exactly one JSON text; whitespace may surround it, nothing else may.
// Zero bytes and a byte-order mark are errors (they are not JSON whitespace).
// A repeated key keeps its last value.
Result<Json> parse_json_text(const uint8_t* data, size_t size);

// Compact JSON: no whitespace, members in the map's (byte) order, integers in
// plain decimal, floats via `format_json_float`, non-finite floats as null.
// Fails on strings that are not valid UTF-8.
Result<std::string> serialize_json(const Json& value);

// The shortest decimal text that reads back as `value`, always with a
// fractional part or an exponent: 0.0, 0.7, 1e16, 1e-6, 3.4028234663852886e38.
std::string format_json_float(double value);

}  // namespace quelt_optimizer
