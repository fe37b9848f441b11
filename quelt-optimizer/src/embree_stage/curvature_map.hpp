// Curvature of a surface from its own shape, for edge-wear and dirt masks:
// convex places bright, cavities dark, flat 0.5. No rays.
//
// Each neighbour j of a point v gives the normal curvature of the surface in
// its direction, k_j = 2 (p_v - p_j) . n_v / |p_j - p_v|^2 (on a sphere of
// radius rho this is 1 / rho for every j, near or far). Scaled by `radius`
// and clamped to [-1, 1], the values are averaged with the area each
// neighbour stands for (a third of its triangles): the value is
// 0.5 + 0.5 * mean. The neighbours are every point within `radius` of v
// over the surface's adjacency and always the points v shares a triangle
// with, so a coarse mesh is read through its edges and a dense one through
// the same disc: the same shape at two tessellations gives the same value.
// A surface whose radius of curvature is `radius` or less saturates.
#pragma once

#include <cstdint>
#include <vector>

#include "embree_stage/ao_math.hpp"

namespace quelt_optimizer {

// The fraction of the scene's diagonal that `radius` is by default.
inline constexpr float kCurvatureRadius = 0.02f;

// One value in [0, 1] per point. Preconditions: as many unit normals as
// positions, every index below `positions.size()`; a radius that is not
// above 0 gives every point 0.5.
std::vector<float> curvature_values(const std::vector<ao::Vec3>& positions, const std::vector<ao::Vec3>& normals,
                                      const std::vector<uint32_t>& triangles, float radius);

}  // namespace quelt_optimizer
