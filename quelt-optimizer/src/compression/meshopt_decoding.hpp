// Decoding the buffer views of EXT_meshopt_compression.
#pragma once

#include <cstddef>

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

// Decoded data may be at most this many times the size of its compressed
// bytes (the vertex codec's best case is 64: two bits for sixteen equal
// bytes); a view that claims more is refused before anything is allocated.
inline constexpr size_t kMaxMeshoptExpansion = 64;

// Decodes every buffer view that carries the extension (attributes,
// triangles and indices modes; octahedral, quaternion and exponential
// filters) and appends the plain bytes to the binary chunk; the view then
// names buffer 0 at that place, keeps its `byteStride`, and loses the
// extension. The compressed bytes must lie in the binary chunk (buffer 0).
// Fails, naming the view, on a malformed stream or description; the
// document is then left half decoded and must be dropped. Returns the
// number of views decoded.
Result<size_t> decode_meshopt_views(GlbData& glb);

}  // namespace quelt_optimizer
