#include "embree_stage/occlusion_filters.hpp"

#include <gtest/gtest.h>

namespace quelt_optimizer {
namespace {

using Bytes = std::vector<uint8_t>;
using Normals = std::vector<std::array<float, 3>>;

TEST(DenoiseVertexAo, WorkedExamplesAndEdgeCases) {
    const struct {
        const char* what;
        Bytes values;
        std::vector<uint32_t> indices;
        Bytes expected;
    } cases[] = {
        {"lone triangle", {0, 0, 255}, {0, 1, 2}, {63, 63, 127}},
        {"unused vertex keeps its value", {0, 0, 255, 9}, {0, 1, 2}, {63, 63, 127, 9}},
        {"equal values stay", {80, 80, 80, 80}, {0, 1, 2, 0, 2, 3}, {80, 80, 80, 80}},
        // a = 0 and b = 0 share the edge; each sees the other once per triangle.
        {"shared edge counted once per triangle", {0, 0, 255, 255}, {0, 1, 2, 1, 0, 3}, {85, 85, 127, 127}},
        {"trailing partial triangle ignored", {0, 0, 255}, {0, 1, 2, 0}, {63, 63, 127}},
        {"repeated corner counts twice", {0, 255, 255}, {0, 0, 1}, {85, 127, 255}},
        {"out-of-range triangle ignored", {0, 0, 255}, {0, 1, 2, 0, 1, 7}, {63, 63, 127}},
    };
    for (const auto& c : cases) EXPECT_EQ(denoise_vertex_ao(c.values, c.indices, c.values.size()), c.expected) << c.what;
    // Mismatched sizes are returned unchanged rather than read out of bounds.
    EXPECT_EQ(denoise_vertex_ao<uint8_t>({1, 2}, {0, 1, 2}, 3), (Bytes{1, 2}));
}

TEST(SoftenVertexAo, OnlyAgreeingNeighboursTakePart) {
    const Normals up3(3, {0, 1, 0});
    // Two triangles meeting at a 90-degree crease along the edge (1, 2):
    // vertex 0 faces +y, vertex 3 faces +x, the edge vertices lean 45 degrees.
    const float h = 0.70710678f;
    const Normals crease = {{0, 1, 0}, {h, h, 0}, {h, h, 0}, {1, 0, 0}};
    const struct {
        const char* what;
        Bytes values;
        Normals normals;
        std::vector<uint32_t> indices;
        Bytes expected;
    } cases[] = {
        {"lone flat triangle", {0, 0, 255}, up3, {0, 1, 2}, {127, 127, 0}},
        {"unused vertex keeps its value", {0, 0, 255, 9}, {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}, {0, 1, 2}, {127, 127, 0, 9}},
        {"equal values stay", {80, 80, 80}, up3, {0, 1, 2}, {80, 80, 80}},
        // 0 and 3 only have neighbours across 45 degrees (dot 0.707 passes) ...
        {"45 degrees mixes", {0, 100, 100, 255}, crease, {0, 1, 2, 3, 2, 1}, {100, 113, 113, 100}},
        // ... but directly opposite sides of a 90-degree crease never mix.
        {"90 degrees blocks", {0, 255, 0}, {{0, 1, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0, 255, 0}},
        {"dot exactly 0.5 blocks", {0, 255, 255}, {{1, 0, 0}, {0.5f, 0.8660254f, 0}, {0.5f, -0.8660254f, 0}}, {0, 1, 2}, {0, 255, 255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(soften_vertex_ao(c.values, c.normals, c.indices, c.values.size()), c.expected) << c.what;
    }
    // The connectivity filter mixes across the same crease.
    EXPECT_EQ(denoise_vertex_ao<uint8_t>({0, 255, 0}, {0, 1, 2}, 3), (Bytes{63, 127, 63}));
}

}  // namespace
}  // namespace quelt_optimizer
