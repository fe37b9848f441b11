// Filters of per-vertex occlusion bytes (255 open, 0 occluded) over one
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
std::vector<uint8_t> denoise_vertex_ao(const std::vector<uint8_t>& values, const std::vector<uint32_t>& indices,
                                       size_t vertex_count);

// Softening, aware of normals: the average of the neighbours whose normals agree
// (dot product strictly above 0.5, as stored, not renormalised); the vertex
// itself does not take part, and a vertex without such neighbours keeps its
// value. (0, 0, 255) on a flat triangle becomes (127, 127, 0).
std::vector<uint8_t> soften_vertex_ao(const std::vector<uint8_t>& values,
                                      const std::vector<std::array<float, 3>>& normals,
                                      const std::vector<uint32_t>& indices, size_t vertex_count);

// The same two filters with neighbours weighed by distance, for area
// samples (area_samples.hpp): a neighbour across an edge of length l counts
// with w = exp(-(l / distance)^2) of its weight, and the vertex keeps the
// rest (1 - w) for itself, so a neighbour far beyond `distance` changes
// nothing and neighbours much closer count as in the filters above. The
// results are rounded to the nearest byte. Preconditions as above, and
// `positions` holds `vertex_count` entries.
std::vector<uint8_t> denoise_by_distance(const std::vector<uint8_t>& values,
                                         const std::vector<std::array<float, 3>>& positions,
                                         const std::vector<uint32_t>& indices, size_t vertex_count, float distance);
std::vector<uint8_t> soften_by_distance(const std::vector<uint8_t>& values,
                                        const std::vector<std::array<float, 3>>& positions,
                                        const std::vector<std::array<float, 3>>& normals,
                                        const std::vector<uint32_t>& indices, size_t vertex_count, float distance);

}  // namespace quelt_optimizer
