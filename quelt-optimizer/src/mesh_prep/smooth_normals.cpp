// Auto-smooth normals: corners around a position that reach each other across
// smooth edges share a normal; sharp and open edges split them.
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "glb/face_normal.hpp"
#include "mesh_prep/mesh_prep.hpp"

namespace quelt_optimizer {
namespace {

using Vec3f = std::array<float, 3>;

constexpr uint32_t kNone = UINT32_MAX;

// The interior angle at `a` of the triangle (a, b, c), in radians.
double corner_angle(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    const double ux = double(b[0]) - a[0], uy = double(b[1]) - a[1], uz = double(b[2]) - a[2];
    const double vx = double(c[0]) - a[0], vy = double(c[1]) - a[1], vz = double(c[2]) - a[2];
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    const double angle = std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), ux * vx + uy * vy + uz * vz);
    return std::isfinite(angle) ? angle : 0.0;
}

// Union-find over corners; the smaller corner number becomes the root, so the
// groups do not depend on the order of the unions.
struct CornerSets {
    std::vector<uint32_t> parent;
    explicit CornerSets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    uint32_t find(uint32_t c) {
        while (parent[c] != c) {
            parent[c] = parent[parent[c]];
            c = parent[c];
        }
        return c;
    }
    void join(uint32_t a, uint32_t b) {
        a = find(a);
        b = find(b);
        if (a < b) parent[b] = a;
        if (b < a) parent[a] = b;
    }
};

// One side of a triangle between two positions (lo < hi), with the corners of
// that triangle at each end.
struct EdgeUse {
    uint32_t lo, hi;
    uint32_t corner_lo, corner_hi;
    uint32_t triangle;
    bool operator<(const EdgeUse& o) const {
        if (lo != o.lo) return lo < o.lo;
        if (hi != o.hi) return hi < o.hi;
        return triangle < o.triangle;
    }
};

}  // namespace

Result<SmoothedMesh> smooth_normals(const float* positions, size_t vertex_count, const uint32_t* indices,
                                    size_t index_count, float max_angle_degrees) {
    if (index_count % 3 != 0) return Error("index count " + std::to_string(index_count) + " is not a multiple of 3");
    if (vertex_count >= kNone || index_count >= kNone) return Error("mesh too large to smooth");
    for (size_t i = 0; i < index_count; ++i) {
        if (indices[i] >= vertex_count) return Error("index " + std::to_string(indices[i]) + " out of range");
    }
    const size_t triangles = index_count / 3;
    auto position = [&](uint32_t v) { return Vec3f{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]}; };

    // Vertices at bitwise-equal positions share a position number.
    std::vector<uint32_t> position_of(vertex_count);
    if (vertex_count > 0) {
        meshopt_generateVertexRemap(position_of.data(), nullptr, vertex_count, positions, vertex_count,
                                    3 * sizeof(float));
    }

    std::vector<Vec3f> face_normals(triangles);
    std::vector<bool> usable(triangles, false);
    std::vector<EdgeUse> edges;
    edges.reserve(index_count);
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t* v = indices + 3 * t;
        const uint32_t p[3] = {position_of[v[0]], position_of[v[1]], position_of[v[2]]};
        if (p[0] == p[1] || p[1] == p[2] || p[0] == p[2]) continue;
        if (!unit_face_normal(position(v[0]), position(v[1]), position(v[2]), face_normals[t])) continue;
        usable[t] = true;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t a = static_cast<uint32_t>(3 * t + k), b = static_cast<uint32_t>(3 * t + (k + 1) % 3);
            const bool forward = p[k] < p[(k + 1) % 3];
            edges.push_back({forward ? p[k] : p[(k + 1) % 3], forward ? p[(k + 1) % 3] : p[k], forward ? a : b,
                             forward ? b : a, static_cast<uint32_t>(t)});
        }
    }
    std::sort(edges.begin(), edges.end());

    // Compared as cosines: an angle above the limit has a smaller cosine.
    const double limit = std::clamp(double(max_angle_degrees), 0.0, 180.0);
    const double min_cosine = std::cos(limit * 3.14159265358979323846 / 180.0);
    CornerSets sets(index_count);
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j].lo == edges[i].lo && edges[j].hi == edges[i].hi) ++j;
        if (j - i == 2) {
            const EdgeUse& e = edges[i];
            const EdgeUse& f = edges[i + 1];
            const Vec3f& m = face_normals[e.triangle];
            const Vec3f& n = face_normals[f.triangle];
            const double cosine = double(m[0]) * n[0] + double(m[1]) * n[1] + double(m[2]) * n[2];
            if (limit >= 180.0 || cosine >= min_cosine) {
                sets.join(e.corner_lo, f.corner_lo);
                sets.join(e.corner_hi, f.corner_hi);
            }
        }
        i = j;
    }

    // Weighted sums per group, kept at the group's root corner.
    std::vector<std::array<double, 3>> sums(index_count, {0.0, 0.0, 0.0});
    for (size_t t = 0; t < triangles; ++t) {
        if (!usable[t]) continue;
        const uint32_t* v = indices + 3 * t;
        for (uint32_t k = 0; k < 3; ++k) {
            const double w = corner_angle(position(v[k]), position(v[(k + 1) % 3]), position(v[(k + 2) % 3]));
            auto& s = sums[sets.find(static_cast<uint32_t>(3 * t + k))];
            for (int a = 0; a < 3; ++a) s[a] += w * face_normals[t][a];
        }
    }

    SmoothedMesh out;
    out.indices.resize(index_count);
    // An output vertex is an input vertex in one group: keyed by both.
    std::unordered_map<uint64_t, uint32_t> vertex_of;
    vertex_of.reserve(vertex_count);
    std::vector<uint32_t> any_output_of(vertex_count, kNone);
    for (size_t c = 0; c < index_count; ++c) {
        const size_t t = c / 3;
        if (!usable[t]) continue;
        const uint32_t root = sets.find(static_cast<uint32_t>(c));
        const uint64_t key = (uint64_t{indices[c]} << 32) | root;
        auto [it, added] = vertex_of.try_emplace(key, static_cast<uint32_t>(out.sources.size()));
        if (added) {
            const auto& s = sums[root];
            const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            // Opposite faces of a sheet meeting at 180 degrees cancel out; the
            // corner's own face is the best guess then.
            const Vec3f normal = length > 0.0 && std::isfinite(length)
                                     ? Vec3f{float(s[0] / length), float(s[1] / length), float(s[2] / length)}
                                     : face_normals[t];
            out.sources.push_back(indices[c]);
            out.normals.push_back(normal);
            if (any_output_of[indices[c]] == kNone) any_output_of[indices[c]] = it->second;
        }
        out.indices[c] = it->second;
    }
    for (size_t c = 0; c < index_count; ++c) {
        if (usable[c / 3]) continue;
        uint32_t& reused = any_output_of[indices[c]];
        if (reused == kNone) {
            reused = static_cast<uint32_t>(out.sources.size());
            out.sources.push_back(indices[c]);
            out.normals.push_back({0.0f, 1.0f, 0.0f});
        }
        out.indices[c] = reused;
    }
    return out;
}

}  // namespace quelt_optimizer
