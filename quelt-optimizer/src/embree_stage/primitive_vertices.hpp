// A document's mesh primitives as flat arrays, the form the ray scene and the
// passes read: positions, one normal per vertex (from the primitive's own
// triangles where it has no NORMAL), complete triangles, and the colours it
// had. Every index is checked against the vertex count here, so the passes
// look nothing up unchecked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "embree_stage/ao_math.hpp"
#include "embree_stage/primitive_occlusion.hpp"
#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

struct PrimVertices {
    std::vector<ao::Vec3> positions;
    std::vector<ao::Vec3> normals;
    std::vector<uint32_t> indices;
    std::optional<std::vector<Rgba>> colours;
    size_t mesh_index = 0;
    size_t primitive_index = 0;
};

// Every primitive with a POSITION and at least one vertex, in document order.
// Fails on the first accessor that cannot be read, an index out of range or
// a NORMAL or COLOR_0 shorter than POSITION, naming the primitive.
Result<std::vector<PrimVertices>> collect_primitives(const Json& root, const std::vector<uint8_t>& bin);

// Vertex normals from the triangles: area-weighted sums, normalised;
// (0, 1, 0) where that fails.
std::vector<ao::Vec3> normals_from_triangles(const std::vector<ao::Vec3>& positions,
                                             const std::vector<uint32_t>& indices);

}  // namespace quelt_optimizer
