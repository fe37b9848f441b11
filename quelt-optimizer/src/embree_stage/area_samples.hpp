// A vertex's surroundings as the place its rays start from.
//
// A vertex colour stands for the surface around the vertex: the renderer
// interpolates it across every triangle that meets there. Sampling the
// vertex alone is right for dense meshes and wrong for coarse ones, where a
// triangle spans a room. With area samples, each ray of a vertex starts
// from its own point of the vertex's fan (the triangles that meet there):
// a triangle is chosen in proportion to its area, and a point in it with
// density proportional to the barycentric weight the vertex has there (the
// weight its colour gets in the interpolation). The ray leaves that point
// around the triangle's own normal, on the side the interpolated normal
// lies on. The estimate is thus the
// occlusion of the fan weighted as the colour will be spread over it.
//
// The filters that follow such a pass weigh neighbours by distance
// (occlusion_filters.hpp): `smoothing_distance`, a quarter of the pass's
// ray length. Occlusion changes little within a fraction of the reach of
// the rays, so neighbours that close hold estimates of nearly the same
// value and averaging them removes noise; neighbours much farther away (on
// a coarse mesh, every one) hold a different value, and averaging them in
// would carry the floor's darkness up a box's walls.
#pragma once

#include <cstdint>
#include <vector>

#include "embree_stage/ao_math.hpp"

namespace quelt_optimizer {

// The triangles of each vertex with running areas, for choosing one by area.
struct VertexFans {
    std::vector<uint64_t> first;     // vertex_count + 1 offsets into the two lists
    std::vector<uint32_t> triangle;  // the triangle's number (its first index / 3)
    std::vector<float> cumulative;   // the fan's areas summed up to this triangle
};

// Preconditions: every index below `positions.size()` (checked by the
// caller's reader); a trailing group of one or two indices is ignored.
VertexFans vertex_fans(const std::vector<ao::Vec3>& positions, const std::vector<uint32_t>& triangles);

struct SurfacePoint {
    ao::Vec3 position;
    ao::Vec3 normal;  // unit length: the triangle's, turned to the interpolated normal's side
};

// The point of vertex `v`'s fan at three numbers in [0, 1): `pick` chooses
// the triangle by area, `weight` the vertex's barycentric weight (through
// the inverse of its distribution), `split` how the rest is shared between
// the other two corners. False when the fan is empty or has no area; the
// caller then samples the vertex itself.
bool fan_point(const VertexFans& fans, const std::vector<ao::Vec3>& positions, const std::vector<ao::Vec3>& normals,
               const std::vector<uint32_t>& triangles, uint32_t v, float pick, float weight, float split,
               SurfacePoint& out);

// The sampled values are each vertex's surroundings weighted by its hat
// function: b_i / m_i, with b_i the integral of occlusion times the hat
// function and m_i the hat function's integral (a third of the fan's area).
// The colours whose interpolation comes closest to the occlusion in least
// squares solve M c = b, with M the integrals of products of hat functions;
// the sampled values are that solution with M lumped onto its diagonal, which
// flattens every contrast that a triangle spans (a box standing on a floor
// gets its dark band spread over whole walls). A few steps of the iteration
// c += (b - M c) / m from c = b / m come most of the way; more steps stop
// improving the fit once the values' noise is what they fit. Rounded to the
// nearest step (of a byte or of 16 bits), clamped. Preconditions as for the
// filters.
inline constexpr int kFitIterations = 2;
template <class T>
std::vector<T> fit_to_interpolation(const std::vector<T>& values, const std::vector<ao::Vec3>& positions,
                                    const std::vector<uint32_t>& triangles, size_t vertex_count);

inline float smoothing_distance(float ray_length) { return 0.25f * ray_length; }

}  // namespace quelt_optimizer
