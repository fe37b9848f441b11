// Builds small glTF documents in memory for stage tests: one mesh with one
// primitive per call, each attribute in its own view.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "glb/glb.hpp"

namespace quelt_test {

using quelt_optimizer::GlbData;
using quelt_optimizer::Json;

// Builds a document one primitive at a time, each with its own views.
class DocBuilder {
public:
    DocBuilder() {
        glb.json = {{"asset", {{"version", "2.0"}}},
                    {"accessors", Json::array()},
                    {"bufferViews", Json::array()},
                    {"buffers", Json::array({Json{{"byteLength", 0}}})},
                    {"meshes", Json::array()}};
    }
    template <class T>
    uint64_t add_accessor(const std::vector<T>& data, uint64_t count, const char* type, uint64_t component_type) {
        while (glb.bin.size() % 4 != 0) glb.bin.push_back(0);
        const uint64_t offset = glb.bin.size();
        const auto* p = reinterpret_cast<const uint8_t*>(data.data());
        glb.bin.insert(glb.bin.end(), p, p + data.size() * sizeof(T));
        glb.json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", data.size() * sizeof(T)}});
        glb.json["accessors"].push_back({{"bufferView", glb.json["bufferViews"].size() - 1},
                                         {"componentType", component_type},
                                         {"count", count},
                                         {"type", type}});
        glb.json["buffers"][0]["byteLength"] = glb.bin.size();
        return glb.json["accessors"].size() - 1;
    }
    using Vec3 = std::array<float, 3>;
    uint64_t vec3(const std::vector<Vec3>& v) { return add_accessor(v, v.size(), "VEC3", 5126); }
    // Adds a mesh with one primitive; returns the primitive's JSON for tweaks.
    Json& primitive(const std::vector<Vec3>& positions, const std::vector<Vec3>& normals,
                    const std::vector<uint32_t>& indices) {
        Json prim = {{"attributes", {{"POSITION", vec3(positions)}}}, {"mode", 4}};
        if (!normals.empty()) prim["attributes"]["NORMAL"] = vec3(normals);
        if (!indices.empty()) prim["indices"] = add_accessor(indices, indices.size(), "SCALAR", 5125);
        glb.json["meshes"].push_back({{"primitives", Json::array({prim})}});
        return glb.json["meshes"].back()["primitives"][0];
    }
    GlbData glb;
};

}  // namespace quelt_test
