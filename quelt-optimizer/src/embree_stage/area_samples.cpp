/*
 * Turns the triangles around each vertex into places to sample, then adjusts sampled values so
 * that interpolating them fits better. vertex_fans lists each vertex's triangles with running
 * areas, and fan_point searches one such list to pick a triangle, a point in it and a normal. The
 * fans hold triangle numbers and areas but no coordinates, so fan_point must get the same
 * positions and triangles they were built from. fit_to_interpolation needs no fans: it computes
 * its own areas and works on one value per vertex. No state is kept between calls.
 */
#include "embree_stage/area_samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelt_optimizer {

using ao::Vec3;

// A counting sort by vertex: count the corners, sum the counts into offsets, then drop each
// triangle into its vertices' ranges.
VertexFans vertex_fans(const std::vector<Vec3>& positions, const std::vector<uint32_t>& triangles) {
    VertexFans fans;
    const size_t n = positions.size();
    const size_t count = triangles.size() / 3;
    fans.first.assign(n + 1, 0);
    // Counts go one slot late, so that the running sum below leaves each vertex's start in
    // first[v] and its end in first[v + 1]. Counts of 2 and 3 become the offsets 0, 2, 5.
    for (size_t i = 0; i < count * 3; ++i) ++fans.first[triangles[i] + 1];
    for (size_t v = 0; v < n; ++v) fans.first[v + 1] += fans.first[v];
    fans.triangle.resize(static_cast<size_t>(fans.first[n]));
    fans.cumulative.resize(fans.triangle.size());
    // Write positions are a copy, because filling advances them while `first` must keep the
    // starts.
    std::vector<uint64_t> next(fans.first.begin(), fans.first.end() - 1);
    for (size_t t = 0; t < count; ++t) {
        for (size_t k = 0; k < 3; ++k) fans.triangle[static_cast<size_t>(next[triangles[3 * t + k]]++)] = static_cast<uint32_t>(t);
    }
    for (size_t v = 0; v < n; ++v) {
        float sum = 0.0f;
        for (uint64_t i = fans.first[v]; i < fans.first[v + 1]; ++i) {
            const uint32_t t = fans.triangle[static_cast<size_t>(i)];
            const Vec3& a = positions[triangles[3 * t]];
            const Vec3& b = positions[triangles[3 * t + 1]];
            const Vec3& c = positions[triangles[3 * t + 2]];
            const float area = 0.5f * ao::length(ao::cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                                                           {c[0] - a[0], c[1] - a[1], c[2] - a[2]}));
            // A non-finite area adds nothing; one NaN would otherwise spoil every later sum in the
            // fan.
            if (std::isfinite(area)) sum += area;
            fans.cumulative[static_cast<size_t>(i)] = sum;
        }
    }
    return fans;
}

// `out` is written only when the result is true.
bool fan_point(const VertexFans& fans, const std::vector<Vec3>& positions, const std::vector<Vec3>& normals,
               const std::vector<uint32_t>& triangles, uint32_t v, float pick, float weight, float split,
               SurfacePoint& out) {
    const uint64_t begin = fans.first[v], end = fans.first[v + 1];
    if (begin == end) return false;
    const float total = fans.cumulative[static_cast<size_t>(end - 1)];
    // Negated so that a NaN total is refused as well.
    if (!(total > 0.0f)) return false;
    const auto first = fans.cumulative.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = fans.cumulative.begin() + static_cast<std::ptrdiff_t>(end);
    // The first sum strictly above the target wins, so a triangle without area is passed over.
    // With areas 1 and 3 the sums are 1 and 4: a pick of 0.2 gives 0.8 and the first triangle,
    // 0.25 gives 1 and the second.
    auto chosen = std::upper_bound(first, last, pick * total);
    // If the product reaches the total, no sum lies above it and the search ends past the fan.
    if (chosen == last) --chosen;
    // The triangle comes from v's own fan, so v is one of its corners and the rotation below ends;
    // rotating also keeps the winding.
    const uint32_t t = fans.triangle[static_cast<size_t>(chosen - fans.cumulative.begin())];
    // The corners in the order vertex, next, next but one.
    uint32_t corners[3] = {triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]};
    while (corners[0] != v) std::rotate(corners, corners + 1, corners + 3);
    const float w0 = ao::hat_weight_inverse(weight);
    // The three weights sum to 1: w0 = 0.5 and split = 0.25 give 0.125 and 0.375.
    const float w1 = (1.0f - w0) * split;
    const float w2 = 1.0f - w0 - w1;
    const Vec3 &a = positions[corners[0]], &b = positions[corners[1]], &c = positions[corners[2]];
    const Vec3 &na = normals[corners[0]], &nb = normals[corners[1]], &nc = normals[corners[2]];
    out.position = {w0 * a[0] + w1 * b[0] + w2 * c[0], w0 * a[1] + w1 * b[1] + w2 * c[1],
                    w0 * a[2] + w1 * b[2] + w2 * c[2]};
    // Rays leave the triangle's own plane: around an interpolated normal,
    // which leans over the triangle towards its neighbours, part of them
    // would start into the triangle itself. The plane's side is the one the
    // interpolated normal lies on.
    const Vec3 blended{w0 * na[0] + w1 * nb[0] + w2 * nc[0], w0 * na[1] + w1 * nb[1] + w2 * nc[1],
                       w0 * na[2] + w1 * nb[2] + w2 * nc[2]};
    const Vec3 facet = ao::cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
    const float facet_length = ao::length(facet);
    const bool faces_other_way = facet[0] * blended[0] + facet[1] * blended[1] + facet[2] * blended[2] < 0.0f;
    if (facet_length > 0.0f && std::isfinite(facet_length)) {
        const float s = faces_other_way ? -1.0f / facet_length : 1.0f / facet_length;
        out.normal = {facet[0] * s, facet[1] * s, facet[2] * s};
    } else {
        const float len = ao::length(blended);
        // Without a usable plane the blended normal serves; if the corner normals cancel out, v's
        // own is passed on as it stands, not normalised.
        out.normal = len > 1e-6f && std::isfinite(len) ? Vec3{blended[0] / len, blended[1] / len, blended[2] / len} : na;
    }
    return true;
}

template <class T>
std::vector<T> fit_to_interpolation(const std::vector<T>& values, const std::vector<Vec3>& positions,
                                    const std::vector<uint32_t>& triangles, size_t vertex_count) {
    // Sizes that do not match leave the values unchanged.
    if (values.size() != vertex_count || positions.size() != vertex_count) return values;
    const size_t count = triangles.size() / 3;
    std::vector<double> area(count), lumped(vertex_count, 0.0);
    for (size_t t = 0; t < count; ++t) {
        const uint32_t i = triangles[3 * t], j = triangles[3 * t + 1], k = triangles[3 * t + 2];
        // The area stays 0 for a skipped triangle, and the loop below must skip it too before
        // indexing.
        if (i >= vertex_count || j >= vertex_count || k >= vertex_count) continue;
        const Vec3 &a = positions[i], &b = positions[j], &c = positions[k];
        const double value = 0.5 * ao::length(ao::cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                                                        {c[0] - a[0], c[1] - a[1], c[2] - a[2]}));
        area[t] = std::isfinite(value) ? value : 0.0;
        for (uint32_t v : {i, j, k}) lumped[v] += area[t] / 3.0;
    }
    std::vector<double> target(vertex_count), fit(vertex_count), product(vertex_count);
    // `target` stays fixed while `fit` moves.
    for (size_t v = 0; v < vertex_count; ++v) fit[v] = target[v] = values[v];
    for (int iteration = 0; iteration < kFitIterations; ++iteration) {
        // The whole product is formed from the old `fit` before any vertex changes, so vertex
        // order does not matter.
        std::fill(product.begin(), product.end(), 0.0);
        for (size_t t = 0; t < count; ++t) {
            const uint32_t i = triangles[3 * t], j = triangles[3 * t + 1], k = triangles[3 * t + 2];
            if (i >= vertex_count || j >= vertex_count || k >= vertex_count) continue;
            // Over a triangle, the integral of one hat function times
            // another is A/12, of a hat function squared A/6.
            const double sum = fit[i] + fit[j] + fit[k];
            const double w = area[t] / 12.0;
            product[i] += w * (fit[i] + sum);
            product[j] += w * (fit[j] + sum);
            product[k] += w * (fit[k] + sum);
        }
        for (size_t v = 0; v < vertex_count; ++v) {
            // Values 100, 0, 0 on one triangle of area 12 (lumped 4 each) have products 200, 100,
            // 100 and become 150, -25, -25: contrast grows and the sum stays. Equal values do not
            // move, and a vertex without area keeps its own.
            if (lumped[v] > 0.0) fit[v] += (lumped[v] * target[v] - product[v]) / lumped[v];
        }
    }
    constexpr T full = std::numeric_limits<T>::max();
    std::vector<T> out(vertex_count);
    for (size_t v = 0; v < vertex_count; ++v) {
        const double x = fit[v];
        // Steps can overshoot the range, and converting an out-of-range double to an integer is
        // undefined, so the clamp comes first. The negated test also sends NaN to 0.
        out[v] = !(x > 0.0) ? 0 : (x >= full ? full : static_cast<T>(x + 0.5));
    }
    return out;
}

// The template's body is visible only here, so a further value type needs its own instantiation or
// it will not link.
template std::vector<uint8_t> fit_to_interpolation(const std::vector<uint8_t>&, const std::vector<Vec3>&,
                                                   const std::vector<uint32_t>&, size_t);
template std::vector<uint16_t> fit_to_interpolation(const std::vector<uint16_t>&, const std::vector<Vec3>&,
                                                    const std::vector<uint32_t>&, size_t);

}  // namespace quelt_optimizer
