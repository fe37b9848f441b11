// Reading vertex and index data out of a container's glTF document.
//
// The only way stages read positions, normals, raw attributes and index lists.
// A fixed subset of glTF accessor semantics: data always comes from the
// container's binary chunk (views' `buffer` and `byteLength` are not
// consulted) and sparse accessors are not applied. Compressed data must have
// been decoded before (see the compression module): its bytes are no
// accessor's elements.
//
// Lenient by design: members that are missing or of the wrong JSON type take
// defaults (`byteOffset` 0, `componentType` kFloat or kUnsignedInt for indices, `type`
// "SCALAR"); elements that lie beyond the binary chunk read as zero bytes.
// Only a missing `bufferView` or `count` is an error ("Missing bufferView",
// "Missing count"), plus an index outside `accessors` and a read whose size
// the binary chunk cannot back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "glb/component_type.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

// Element size in bytes: `component_bytes(component_type)` times the
// component count of `type` (VEC2 2, VEC3 3, VEC4 4, MAT2 4, MAT3 9, MAT4 16,
// anything else 1).
uint64_t component_size(const std::string& type, uint64_t component_type);

// count x element-size bytes, element i at i x (size / count). The element
// size is the view's `byteStride` when it has one, so interleaved data keeps
// its stride. `accessors` is the document's accessor array, `root` the
// document (for `bufferViews`).
Result<std::vector<uint8_t>> read_accessor_raw(uint64_t index, const Json& accessors, const Json& root,
                                               const std::vector<uint8_t>& bin);

// One component as the number it stands for: a float as it is, an integer
// as its value, or, when `normalized`, mapped to [0, 1] (unsigned types) or
// [-1, 1] (signed ones, the most negative value clamped) as glTF defines it.
// `p` holds `component_bytes(component_type)` bytes; an unknown type reads as
// a float.
float component_value(const uint8_t* p, uint64_t component_type, bool normalized);

// The first three components of every element, read by the accessor's
// component type and `normalized` flag (quantized positions and normals);
// elements too short for three components are left out.
Result<std::vector<std::array<float, 3>>> read_vec3_accessor(uint64_t index, const Json& accessors, const Json& root,
                                                             const std::vector<uint8_t>& bin);

// An index list widened to 32 bits (kUnsignedByte, kUnsignedShort, kUnsignedInt; any
// other gives an empty list). A trailing partial index is left out.
Result<std::vector<uint32_t>> read_indices(uint64_t index, const Json& accessors, const Json& root,
                                           const std::vector<uint8_t>& bin);

// A read may reach at most this far beyond the end of the binary chunk
// (zero-filled); a larger `count` is refused instead of allocated.
inline constexpr uint64_t kMaxAccessorBytesBeyondChunk = uint64_t{64} << 20;

}  // namespace quelt_optimizer
