// The byte scanner for 3MF model parts. The XML is not parsed as XML: a fixed
// set of tag openings is recognised in the raw bytes and a few attributes are
// read from each tag by substring search. Internal to the glb module.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "glb/imported_mesh.hpp"

namespace quelt_optimizer::threemf {

// m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31 m32, rows 0-2 linear, row 3
// the translation: x' = m00 x + m10 y + m20 z + m30, and so on.
using Transform = std::array<float, 12>;
inline constexpr Transform kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

struct ObjectComponent {
    uint32_t object_id = 0;
    Transform transform = kIdentity;
};

struct ModelObject {
    uint32_t id = 0;
    std::vector<Vec3f> vertices;
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<ObjectComponent> components;
};

struct BuildItem {
    uint32_t object_id = 0;
    Transform transform = kIdentity;
};

// Objects and build items of all model parts of one package. Objects with the
// same id in different parts share one record; records keep the order in
// which their ids first appeared.
struct ModelTable {
    std::vector<ModelObject> objects;
    std::unordered_map<uint32_t, size_t> index_of;
    std::vector<BuildItem> items;

    ModelObject* find(uint32_t id) {
        auto it = index_of.find(id);
        return it == index_of.end() ? nullptr : &objects[it->second];
    }
};

// Scans one model part into the table.
void scan_model_part(std::string_view part, ModelTable& table);

// The transform written in the tag's transform attribute, or the identity
// when it is missing, not valid UTF-8, or does not hold exactly 12 numbers.
Transform parse_transform_attr(std::string_view tag);

// K followed by M (K applied first).
Transform compose(const Transform& k, const Transform& m);

Vec3f apply(const Transform& m, const Vec3f& p);

}  // namespace quelt_optimizer::threemf
