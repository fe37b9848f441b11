// Binary STL, converted from Z-up to glTF's Y-up: (x, y, z) -> (x, z, -y).
#include <cmath>
#include <cstring>

#include "glb/file_io.hpp"
#include "glb/glb.hpp"
#include "glb/imported_mesh.hpp"

namespace quelt_optimizer {
namespace {

Vec3f load_converted(const uint8_t* p) {
    float v[3];
    std::memcpy(v, p, 12);
    return {v[0], v[2], -v[1]};
}

}  // namespace

Result<GlbData> parse_stl_bytes(const uint8_t* data, size_t size) {
    if (size < 84) return Error("STL file too small");
    uint32_t n = 0;
    std::memcpy(&n, data + 80, 4);
    const uint64_t required = 84 + 50 * uint64_t{n};
    if (size < required) {
        return Error("STL truncated: expected " + std::to_string(required) + " bytes, got " + std::to_string(size));
    }
    auto builder = ImportedMeshBuilder::create(3 * uint64_t{n}, kNoIndexList);
    if (!builder) return builder.take_error();
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* facet = data + 84 + 50 * i;
        Vec3f normal = load_converted(facet);
        const Vec3f p[3] = {load_converted(facet + 12), load_converted(facet + 24), load_converted(facet + 36)};
        // Many writers leave the facet normal zero; such a facet gets its
        // face normal so that it neither bakes dark nor shades black.
        const float squared = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
        if (squared == 0.0f || !std::isfinite(squared)) {
            Vec3f face{};
            if (unit_face_normal(p[0], p[1], p[2], face)) normal = face;
        }
        for (int k = 0; k < 3; ++k) {
            builder->set_position(3 * i + k, p[k]);
            builder->set_normal(3 * i + k, normal);
        }
    }
    return std::move(*builder).finish();
}

Result<GlbData> read_stl(const std::string& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return Error("Failed to read " + path, bytes.take_error());
    return parse_stl_bytes(bytes->data(), bytes->size());
}

}  // namespace quelt_optimizer
