/*
 * Turns per-primitive vertices into one numbered set of points in two passes. The first gives each
 * distinct position a number and records it per vertex; the second walks the triangles through
 * those numbers, so it needs the first complete. Normals are normalised last, once every triangle
 * has added its share.
 */
#include "embree_stage/shared_positions.hpp"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace quelt_optimizer {
namespace {

using ao::Vec3;

struct PositionBits {
    uint32_t x, y, z;
    bool operator==(const PositionBits&) const = default;
};

// Only picks a bucket; equality of the bits decides which corners join, so a collision costs time
// and not correctness.
struct PositionHash {
    size_t operator()(const PositionBits& p) const {
        uint64_t h = p.x * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) ^ (p.y * 0xBF58476D1CE4E5B9ull);
        h ^= (h >> 31) ^ (p.z * 0x94D049BB133111EBull);
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

// Comparing bits lets a NaN coordinate equal itself, which a float comparison would not.
PositionBits bits_of(const Vec3& p) {
    PositionBits b{};
    std::memcpy(&b.x, &p[0], 4);
    std::memcpy(&b.y, &p[1], 4);
    std::memcpy(&b.z, &p[2], 4);
    // -0 and 0 are one place.
    for (uint32_t* c : {&b.x, &b.y, &b.z}) {
        if (*c == 0x80000000u) *c = 0;
    }
    return b;
}

}  // namespace

SharedPositions share_positions(const std::vector<PrimVertices>& primitives) {
    SharedPositions shared;
    std::unordered_map<PositionBits, uint32_t, PositionHash> numbers;
    std::vector<Vec3> first_normal;
    for (const PrimVertices& prim : primitives) {
        std::vector<uint32_t> point_of(prim.positions.size());
        for (size_t v = 0; v < prim.positions.size(); ++v) {
            // The point count is the next free number, and is ignored if the position is known:
            // corners A, B, A get 0, 1, 0.
            const auto [it, added] =
                numbers.try_emplace(bits_of(prim.positions[v]), static_cast<uint32_t>(shared.positions.size()));
            if (added) {
                shared.positions.push_back(prim.positions[v]);
                first_normal.push_back(prim.normals[v]);
            }
            point_of[v] = it->second;
        }
        shared.point_of.push_back(std::move(point_of));
    }

    std::vector<Vec3> sums(shared.positions.size(), Vec3{0.0f, 0.0f, 0.0f});
    for (size_t p = 0; p < primitives.size(); ++p) {
        const PrimVertices& prim = primitives[p];
        const std::vector<uint32_t>& point_of = shared.point_of[p];
        for (size_t t = 0; t + 2 < prim.indices.size(); t += 3) {
            const Vec3& a = prim.positions[prim.indices[t]];
            const Vec3& b = prim.positions[prim.indices[t + 1]];
            const Vec3& c = prim.positions[prim.indices[t + 2]];
            const float area = 0.5f * ao::length(ao::cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                                                           {c[0] - a[0], c[1] - a[1], c[2] - a[2]}));
            for (size_t k = 0; k < 3; ++k) {
                const uint32_t v = prim.indices[t + k];
                // An area that overflowed or came from a NaN would spoil the whole sum, so it adds
                // nothing; the triangle itself is still listed.
                if (std::isfinite(area)) sums[point_of[v]] = ao::add(sums[point_of[v]], ao::scale(prim.normals[v], area));
                shared.triangles.push_back(point_of[v]);
            }
        }
    }
    shared.normals.resize(sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        const float len = ao::length(sums[i]);
        // Equal areas facing up and down sum to zero, and a point in no triangle has no sum: both
        // take the fallback, which is stored as given, not normalised.
        shared.normals[i] = len > 1e-12f && std::isfinite(len) ? Vec3{sums[i][0] / len, sums[i][1] / len, sums[i][2] / len}
                                                               : first_normal[i];
    }
    return shared;
}

}  // namespace quelt_optimizer
