// The unit face normal of a triangle, with every step in 32-bit floats: the
// one arithmetic behind the importers' normals and the smoothed ones, so a
// flat region smoothed gets exactly the normal its facets had.
#pragma once

#include <array>
#include <cmath>

namespace quelt_optimizer {

// False when the triangle is degenerate (length zero or not finite).
inline bool unit_face_normal(const std::array<float, 3>& a, const std::array<float, 3>& b,
                             const std::array<float, 3>& c, std::array<float, 3>& out) {
    const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const float vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const float nx = uy * vz - uz * vy;
    const float ny = uz * vx - ux * vz;
    const float nz = ux * vy - uy * vx;
    const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (length == 0.0f || !std::isfinite(length)) return false;
    out = {nx / length, ny / length, nz / length};
    return true;
}

}  // namespace quelt_optimizer
