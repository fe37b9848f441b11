// Writing mesh data with EXT_meshopt_compression and KHR_mesh_quantization.
#pragma once

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

// Quantizes and encodes every accessor the meshes use as vertex data or
// indices; everything else stays as it is.
// - Positions: one grid over all meshes, `position_bits` (1 to 16) over the
//   largest extent, stored as unsigned shorts; the nodes that use the mesh
//   carry the dequantization in their transform. Meshes that no node uses,
//   or whose nodes have children or a skin, or that have morph targets,
//   keep float positions (nothing could carry the grid without moving
//   something else).
// - Normals and tangents: octahedral, 8 bits, with the filter.
// - Colours: bytes and shorts as written; floats as normalized shorts.
// - Texture coordinates within [0, 1]: normalized shorts on a 12-bit grid;
//   others stay float.
// - Indices: the triangle codec for triangle lists, the sequence codec else.
// The compressed bytes go into the binary chunk, which keeps only data
// something references; the views name a fallback buffer without data.
// `document` must hold plain data (decoded, no compression extension).
Result<void> encode_meshopt(GlbData& glb, int position_bits);

}  // namespace quelt_optimizer
