#include "embree_stage/occlusion_filters.hpp"

namespace quelt_optimizer {

// Sums and counts are 64-bit: a vertex shared by millions of triangles would
// wrap 32-bit sums and produce garbage.

std::vector<uint8_t> denoise_vertex_ao(const std::vector<uint8_t>& values, const std::vector<uint32_t>& indices,
                                       size_t vertex_count) {
    if (values.size() != vertex_count) return values;
    std::vector<uint64_t> sum(vertex_count);
    std::vector<uint64_t> count(vertex_count, 2);
    for (size_t v = 0; v < vertex_count; ++v) sum[v] = 2u * values[v];
    const size_t triangles = indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a >= vertex_count || b >= vertex_count || c >= vertex_count) continue;
        sum[a] += values[b] + values[c];
        sum[b] += values[a] + values[c];
        sum[c] += values[a] + values[b];
        count[a] += 2;
        count[b] += 2;
        count[c] += 2;
    }
    std::vector<uint8_t> out(vertex_count);
    for (size_t v = 0; v < vertex_count; ++v) out[v] = static_cast<uint8_t>(sum[v] / count[v]);
    return out;
}

std::vector<uint8_t> soften_vertex_ao(const std::vector<uint8_t>& values,
                                      const std::vector<std::array<float, 3>>& normals,
                                      const std::vector<uint32_t>& indices, size_t vertex_count) {
    if (values.size() != vertex_count || normals.size() != vertex_count) return values;
    std::vector<uint64_t> sum(vertex_count, 0);
    std::vector<uint64_t> count(vertex_count, 0);
    auto pair = [&](uint32_t p, uint32_t q) {
        const auto& np = normals[p];
        const auto& nq = normals[q];
        const float dot = (np[0] * nq[0] + np[1] * nq[1]) + np[2] * nq[2];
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
    std::vector<uint8_t> out(vertex_count);
    for (size_t v = 0; v < vertex_count; ++v) {
        out[v] = count[v] > 0 ? static_cast<uint8_t>(sum[v] / count[v]) : values[v];
    }
    return out;
}

}  // namespace quelt_optimizer
