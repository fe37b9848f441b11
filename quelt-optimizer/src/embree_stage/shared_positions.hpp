// The corners of a model gathered by position, for a bake that gives every
// corner at one place one value.
//
// Importers split a vertex wherever its normal, texture coordinates or
// primitive change, and the index buffers then never join the two sides:
// a bake over vertices casts different rays on each side of a seam and
// filters each side on its own. Here, corners whose positions are equal
// bit for bit (-0 taken as 0), in any primitive, become one point. Its
// normal is the sum of its corners' normals, each weighted by the area of
// the triangles it belongs to, normalised; where they cancel, the first
// corner's normal. Its neighbours are those of all its corners. The points
// are numbered in the order their first corner appears (primitive by
// primitive, vertex by vertex), which the bake's sequence uses, so the
// result does not depend on hashing.
#pragma once

#include <cstdint>
#include <vector>

#include "embree_stage/ao_math.hpp"
#include "embree_stage/primitive_vertices.hpp"

namespace quelt_optimizer {

struct SharedPositions {
    std::vector<ao::Vec3> positions;
    std::vector<ao::Vec3> normals;
    // Every primitive's triangles in point numbers, one after the other.
    std::vector<uint32_t> triangles;
    // Per primitive, the point of each of its vertices.
    std::vector<std::vector<uint32_t>> point_of;
};

// Preconditions: each primitive's indices below its vertex count and as many
// normals as positions (what `collect_primitives` gives).
SharedPositions share_positions(const std::vector<PrimVertices>& primitives);

}  // namespace quelt_optimizer
