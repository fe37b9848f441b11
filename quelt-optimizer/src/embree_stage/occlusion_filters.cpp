/*
 * Smooths per-vertex values along the edges of a triangle mesh, in plain and in distance-weighted
 * form. The denoise pair mixes a vertex with its neighbours, while the soften pair replaces it by
 * the mean of neighbours whose normals roughly agree. All four gather sums and counts triangle by
 * triangle from the unchanged input and divide at the end, so the order of triangles does not
 * steer the smoothing. Arrays of unequal size give the input back, and a triangle with an index
 * out of range is skipped whole.
 */
#include "embree_stage/occlusion_filters.hpp"

#include <cmath>
#include <limits>

namespace quelt_optimizer {

// Sums and counts are 64-bit: a vertex shared by millions of triangles would
// wrap 32-bit sums and produce garbage.

template <class T>
std::vector<T> denoise_vertex_ao(const std::vector<T>& values, const std::vector<uint32_t>& indices,
                                 size_t vertex_count) {
    if (values.size() != vertex_count) return values;
    std::vector<uint64_t> sum(vertex_count);
    // The vertex counts twice itself, so the divisor is never 0 and a vertex without triangles
    // keeps its value.
    std::vector<uint64_t> count(vertex_count, 2);
    for (size_t v = 0; v < vertex_count; ++v) sum[v] = 2u * static_cast<uint64_t>(values[v]);
    const size_t triangles = indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a >= vertex_count || b >= vertex_count || c >= vertex_count) continue;
        // An edge shared by two triangles is added by both, so inner neighbours weigh twice as
        // much as those along a border.
        sum[a] += static_cast<uint64_t>(values[b]) + values[c];
        sum[b] += static_cast<uint64_t>(values[a]) + values[c];
        sum[c] += static_cast<uint64_t>(values[a]) + values[b];
        count[a] += 2;
        count[b] += 2;
        count[c] += 2;
    }
    std::vector<T> out(vertex_count);
    // The division drops the fraction: in a lone triangle with 90, 30 and 60 the first vertex gets
    // (180 + 30 + 60) / 4 = 67.5, stored as 67.
    for (size_t v = 0; v < vertex_count; ++v) out[v] = static_cast<T>(sum[v] / count[v]);
    return out;
}

template <class T>
std::vector<T> soften_vertex_ao(const std::vector<T>& values, const std::vector<std::array<float, 3>>& normals,
                                const std::vector<uint32_t>& indices, size_t vertex_count) {
    if (values.size() != vertex_count || normals.size() != vertex_count) return values;
    std::vector<uint64_t> sum(vertex_count, 0);
    std::vector<uint64_t> count(vertex_count, 0);
    auto pair = [&](uint32_t p, uint32_t q) {
        const auto& np = normals[p];
        const auto& nq = normals[q];
        const float dot = (np[0] * nq[0] + np[1] * nq[1]) + np[2] * nq[2];
        // For unit normals this means less than 60 degrees apart, which keeps values from bleeding
        // across hard edges. A NaN fails the test too.
        if (dot > 0.5f) {
            sum[p] += values[q];
            sum[q] += values[p];
            count[p] += 1;
            count[q] += 1;
        }
    };
    const size_t triangles = indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a >= vertex_count || b >= vertex_count || c >= vertex_count) continue;
        pair(a, b);
        pair(a, c);
        pair(b, c);
    }
    std::vector<T> out(vertex_count);
    for (size_t v = 0; v < vertex_count; ++v) {
        // The vertex's own value is not in the sum: 200 with agreeing neighbours 100 and 120
        // becomes 110. Without an agreeing neighbour it stays as it was.
        out[v] = count[v] > 0 ? static_cast<T>(sum[v] / count[v]) : values[v];
    }
    return out;
}

namespace {

using Vec = std::array<float, 3>;

double edge_weight(const Vec& a, const Vec& b, float distance) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    const double d2 = dx * dx + dy * dy + dz * dz;
    const double s2 = static_cast<double>(distance) * distance;
    if (!(s2 > 0.0)) return 0.0;
    const double w = std::exp(-d2 / s2);
    return std::isfinite(w) ? w : 0.0;
}

// To the nearest step of T, within its range.
template <class T>
T rounded(double v) {
    constexpr T full = std::numeric_limits<T>::max();
    if (!(v > 0.0)) return 0;
    // Has to come before the cast, since converting a double beyond the range of T is undefined.
    // Below `full`, adding a half and truncating can reach `full` at most; NaN was already turned
    // into 0 above.
    if (v >= full) return full;
    return static_cast<T>(v + 0.5);
}

}  // namespace

template <class T>
std::vector<T> denoise_by_distance(const std::vector<T>& values, const std::vector<Vec>& positions,
                                   const std::vector<uint32_t>& indices, size_t vertex_count, float distance) {
    if (values.size() != vertex_count || positions.size() != vertex_count) return values;
    std::vector<double> sum(vertex_count);
    std::vector<uint64_t> count(vertex_count, 2);
    for (size_t v = 0; v < vertex_count; ++v) sum[v] = 2.0 * values[v];
    auto pair = [&](uint32_t p, uint32_t q) {
        const double w = edge_weight(positions[p], positions[q], distance);
        // What the neighbour's weight leaves over goes to the vertex's own value, so each pair
        // adds exactly one whole share and the counts can stay integers. At weight 1 this is the
        // plain denoise apart from rounding; at 0 the vertex does not change.
        sum[p] += w * values[q] + (1.0 - w) * values[p];
        sum[q] += w * values[p] + (1.0 - w) * values[q];
        count[p] += 1;
        count[q] += 1;
    };
    const size_t triangles = indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a >= vertex_count || b >= vertex_count || c >= vertex_count) continue;
        pair(a, b);
        pair(a, c);
        pair(b, c);
    }
    std::vector<T> out(vertex_count);
    // Take 100 with two neighbours of 200 in one triangle, both at `distance`: each pair adds
    // about 136.8, so (200 + 273.6) / 4 = 118.4 is stored as 118.
    for (size_t v = 0; v < vertex_count; ++v) out[v] = rounded<T>(sum[v] / static_cast<double>(count[v]));
    return out;
}

template <class T>
std::vector<T> soften_by_distance(const std::vector<T>& values, const std::vector<Vec>& positions,
                                  const std::vector<Vec>& normals, const std::vector<uint32_t>& indices,
                                  size_t vertex_count, float distance) {
    if (values.size() != vertex_count || positions.size() != vertex_count || normals.size() != vertex_count) {
        return values;
    }
    std::vector<double> sum(vertex_count, 0.0);
    std::vector<uint64_t> count(vertex_count, 0);
    auto pair = [&](uint32_t p, uint32_t q) {
        const auto& np = normals[p];
        const auto& nq = normals[q];
        const float dot = (np[0] * nq[0] + np[1] * nq[1]) + np[2] * nq[2];
        // Pairs whose normals disagree add neither value nor count, so they do not pull the mean
        // towards the old value either.
        if (!(dot > 0.5f)) return;
        const double w = edge_weight(positions[p], positions[q], distance);
        sum[p] += w * values[q] + (1.0 - w) * values[p];
        sum[q] += w * values[p] + (1.0 - w) * values[q];
        count[p] += 1;
        count[q] += 1;
    };
    const size_t triangles = indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a >= vertex_count || b >= vertex_count || c >= vertex_count) continue;
        pair(a, b);
        pair(a, c);
        pair(b, c);
    }
    std::vector<T> out(vertex_count);
    for (size_t v = 0; v < vertex_count; ++v) {
        // There is no double share of the vertex itself here: 100 with a single agreeing pair to a
        // 200 at `distance` becomes 137. Long edges still hold it near its old value through their
        // own-value part.
        out[v] = count[v] > 0 ? rounded<T>(sum[v] / static_cast<double>(count[v])) : values[v];
    }
    return out;
}

// The template bodies live in this source file, so other sources can link only against the types
// instantiated here; a further value type needs its own line below.
#define QUELT_FILTERS_FOR(T)                                                                                   \
    template std::vector<T> denoise_vertex_ao(const std::vector<T>&, const std::vector<uint32_t>&, size_t);         \
    template std::vector<T> soften_vertex_ao(const std::vector<T>&, const std::vector<Vec>&,                         \
                                             const std::vector<uint32_t>&, size_t);                                 \
    template std::vector<T> denoise_by_distance(const std::vector<T>&, const std::vector<Vec>&,                      \
                                                const std::vector<uint32_t>&, size_t, float);                        \
    template std::vector<T> soften_by_distance(const std::vector<T>&, const std::vector<Vec>&, const std::vector<Vec>&, \
                                               const std::vector<uint32_t>&, size_t, float);
QUELT_FILTERS_FOR(uint8_t)
QUELT_FILTERS_FOR(uint16_t)
#undef QUELT_FILTERS_FOR

}  // namespace quelt_optimizer
