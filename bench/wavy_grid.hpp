// The benchmarks' model: a wavy height field of side x side vertices, indexed,
// normals from the surface, so that its grooves occlude each other.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "glb/component_type.hpp"
#include "glb/glb.hpp"

namespace quelt_bench {

// Positions and normals run in parallel, three floats per vertex, and one index addresses both.
struct WavyGrid {
    std::vector<float> positions;  // xyz
    std::vector<float> normals;    // xyz
    std::vector<uint32_t> indices;
};

// Needs a side of at least 2, because the coordinates divide by side - 1. The result has side *
// side vertices and 2 * (side - 1) * (side - 1) triangles: 9 and 8 for a side of 3.
inline WavyGrid wavy_grid(int side) {
    WavyGrid m;
    auto height = [](float x, float z) { return 0.08f * std::sin(9 * x) * std::cos(7 * z) + 0.03f * std::sin(31 * x + 17 * z); };
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const float x = static_cast<float>(i) / (side - 1), z = static_cast<float>(j) / (side - 1);
            // Central differences on the height function itself, with a step independent of the
            // grid, so the normals do not change with the resolution. The function also exists
            // just outside 0 to 1, which spares the border a special case.
            const float e = 1e-3f;
            const float dx = (height(x + e, z) - height(x - e, z)) / (2 * e);
            const float dz = (height(x, z + e) - height(x, z - e)) / (2 * e);
            // At least 1 whatever the slopes, so the division below cannot hit zero. Flat ground
            // gives the normal (0, 1, 0).
            const float len = std::sqrt(dx * dx + 1 + dz * dz);
            m.positions.insert(m.positions.end(), {x, height(x, z), z});
            m.normals.insert(m.normals.end(), {-dx / len, 1 / len, -dz / len});
        }
    }
    const auto row = static_cast<uint32_t>(side);
    for (uint32_t j = 0; j + 1 < row; ++j) {
        for (uint32_t i = 0; i + 1 < row; ++i) {
            const uint32_t a = j * row + i;
            // Wound so that the faces point up, as the normals do. With a side of 3 the first cell
            // is 0, 3, 1 and 1, 3, 4.
            m.indices.insert(m.indices.end(), {a, a + row, a + 1, a + 1, a + row, a + row + 1});
        }
    }
    return m;
}

/** The grid as a document of one mesh with one primitive. */
inline quelt_optimizer::GlbData wavy_grid_document(const WavyGrid& m) {
    using quelt_optimizer::Json;
    quelt_optimizer::GlbData glb;
    auto append = [&](const void* data, size_t size) {
        const size_t offset = glb.bin.size();
        glb.bin.resize(offset + size);
        std::memcpy(glb.bin.data() + offset, data, size);
        return offset;
    };
    const size_t v = m.positions.size() / 3;
    // Each append returns where its block starts, and the views below use those offsets. A side of
    // 2 puts positions at 0, normals at 48 and indices at 96, 120 bytes in all. Every block is a
    // multiple of 4 bytes, which keeps the next one aligned.
    const size_t p = append(m.positions.data(), m.positions.size() * 4);
    const size_t n = append(m.normals.data(), m.normals.size() * 4);
    const size_t i = append(m.indices.data(), m.indices.size() * 4);
    // Accessor k reads view k, in the order of the appends: 0 positions, 1 normals, 2 indices. The
    // primitive refers to these numbers, so a new block belongs at the end.
    glb.json = {{"asset", {{"version", "2.0"}}},
                {"accessors", Json::array({Json{{"bufferView", 0}, {"componentType", quelt_optimizer::kFloat}, {"count", v}, {"type", "VEC3"}},
                                           Json{{"bufferView", 1}, {"componentType", quelt_optimizer::kFloat}, {"count", v}, {"type", "VEC3"}},
                                           Json{{"bufferView", 2}, {"componentType", quelt_optimizer::kUnsignedInt}, {"count", m.indices.size()}, {"type", "SCALAR"}}})},
                {"bufferViews", Json::array({Json{{"buffer", 0}, {"byteOffset", p}, {"byteLength", v * 12}},
                                             Json{{"buffer", 0}, {"byteOffset", n}, {"byteLength", v * 12}},
                                             Json{{"buffer", 0}, {"byteOffset", i}, {"byteLength", m.indices.size() * 4}}})},
                {"buffers", Json::array({Json{{"byteLength", glb.bin.size()}}})},
                {"meshes", Json::array({Json{{"primitives", Json::array({Json{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}}}, {"indices", 2}}})}}})}};
    return glb;
}

}  // namespace quelt_bench
