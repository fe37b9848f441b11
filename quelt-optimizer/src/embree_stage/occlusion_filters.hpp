// Filters of per-vertex occlusion (full scale open, 0 occluded; bytes, or
// 16-bit values for bakes at that precision, with the same arithmetic) over one
// primitive's triangle list: the denoising that every bake applies to its
// passes, and the softening that the "smooth" switch adds. Neighbourhoods come from the indices only: two
// vertices at the same place with different indices are not neighbours unless
// a triangle joins them, so each side of a seam is filtered on its own.
//
// Only complete triangles count (a trailing group of one or two indices is
// ignored). Preconditions: `values` (and `normals`) hold `vertex_count`
// entries; when they do not, the input is returned unchanged. A triangle that
// names a vertex outside the range is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelt_optimizer {

// Denoising, by connectivity: each vertex counts itself twice and, for every corner
// it has, the two other corners once each; the result is rounded down.
// (0, 0, 255) on a lone triangle becomes (63, 63, 127).
template <class T>
std::vector<T> denoise_vertex_ao(const std::vector<T>& values, const std::vector<uint32_t>& indices,
                                 size_t vertex_count);

// Softening, aware of normals: the average of the neighbours whose normals agree
// (dot product strictly above 0.5, as stored, not renormalised); the vertex
// itself does not take part, and a vertex without such neighbours keeps its
// value. (0, 0, 255) on a flat triangle becomes (127, 127, 0).
template <class T>
std::vector<T> soften_vertex_ao(const std::vector<T>& values, const std::vector<std::array<float, 3>>& normals,
                                const std::vector<uint32_t>& indices, size_t vertex_count);

// The same two filters with neighbours weighed by distance, for area
// samples (area_samples.hpp): a neighbour across an edge of length l counts
// with w = exp(-(l / distance)^2) of its weight, and the vertex keeps the
// rest (1 - w) for itself, so a neighbour far beyond `distance` changes
// nothing and neighbours much closer count as in the filters above. The
// results are rounded to the nearest step. Preconditions as above, and
// `positions` holds `vertex_count` entries.
template <class T>
std::vector<T> denoise_by_distance(const std::vector<T>& values, const std::vector<std::array<float, 3>>& positions,
                                   const std::vector<uint32_t>& indices, size_t vertex_count, float distance);
template <class T>
std::vector<T> soften_by_distance(const std::vector<T>& values, const std::vector<std::array<float, 3>>& positions,
                                  const std::vector<std::array<float, 3>>& normals, const std::vector<uint32_t>& indices,
                                  size_t vertex_count, float distance);

}  // namespace quelt_optimizer
