/*
 * Works out what each accessor of a document is used for, so that an encoder can choose a storage
 * for it that suits every reader. One walk over meshes, skins and animations feeds each reference
 * it finds into a shared tally, which counts it, notes the mesh and settles on a single role.
 * References that disagree bring the role down to one that leaves the bytes alone. The other
 * functions serve the same encoders: one reads an accessor's elements as floats, another turns the
 * node list round so that a mesh leads to its nodes.
 */
#include "compression/mesh_accessors.hpp"

#include <optional>

#include "accessors/accessors.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

AccessorRole role_of_attribute(const std::string& name) {
    if (name == "POSITION") return AccessorRole::kPosition;
    if (name == "NORMAL") return AccessorRole::kNormal;
    if (name == "TANGENT") return AccessorRole::kTangent;
    // A search from the end that may only match at position 0 is a prefix test, so COLOR_0 and
    // COLOR_1 both count as colours.
    if (name.rfind("COLOR_", 0) == 0) return AccessorRole::kColour;
    if (name.rfind("TEXCOORD_", 0) == 0) return AccessorRole::kTexcoord;
    return AccessorRole::kOther;
}

void use(std::vector<AccessorUse>& uses, const Json& index, AccessorRole role, std::optional<uint64_t> mesh) {
    auto i = index_value(index);
    // An index that is no number or lies past the accessors is passed over, so a broken reference
    // adds to no tally.
    if (!i || *i >= uses.size()) return;
    AccessorUse& u = uses[static_cast<size_t>(*i)];
    ++u.references;
    if (mesh) {
        // Meshes are walked in rising order, so comparing with the last entry is enough to keep a
        // mesh from being listed twice.
        if (u.meshes.empty() || u.meshes.back() != *mesh) u.meshes.push_back(*mesh);
    }
    // The first reference sets the role and later ones can only keep or weaken it. For example,
    // POSITION followed by NORMAL gives kNone, and a third use as POSITION still leaves kNone,
    // because the roles differ again.
    if (u.references == 1) {
        u.role = role;
    } else if (u.role != role) {
        // Two kinds of use: only the bytes as they are suit both.
        u.role = (u.role == AccessorRole::kTriangles && role == AccessorRole::kIndices) ||
                         (u.role == AccessorRole::kIndices && role == AccessorRole::kTriangles)
                     ? AccessorRole::kIndices
                     : AccessorRole::kNone;
    }
}

}  // namespace

size_t type_components(const Json& accessor) {
    const Json* type = member(accessor, "type");
    if (type == nullptr || !type->is_string()) return 0;
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "SCALAR") return 1;
    if (t == "VEC2") return 2;
    if (t == "VEC3") return 3;
    if (t == "VEC4" || t == "MAT2") return 4;
    if (t == "MAT3") return 9;
    if (t == "MAT4") return 16;
    return 0;
}

std::vector<AccessorUse> accessor_uses(const Json& document) {
    const Json* accessors = member(document, "accessors");
    std::vector<AccessorUse> uses(accessors != nullptr && accessors->is_array() ? accessors->size() : 0);
    if (const Json* meshes = member(document, "meshes"); meshes != nullptr && meshes->is_array()) {
        for (size_t m = 0; m < meshes->size(); ++m) {
            const Json* primitives = member((*meshes)[m], "primitives");
            if (primitives == nullptr || !primitives->is_array()) continue;
            for (const Json& primitive : *primitives) {
                if (const Json* attributes = member(primitive, "attributes"); attributes != nullptr && attributes->is_object()) {
                    for (const auto& [name, index] : attributes->items()) use(uses, index, role_of_attribute(name), m);
                }
                if (const Json* indices = member(primitive, "indices")) {
                    // A primitive without a mode is a triangle list, which is mode 4 in glTF.
                    const bool triangles = index_member(primitive, "mode").value_or(4) == 4;
                    use(uses, *indices, triangles ? AccessorRole::kTriangles : AccessorRole::kIndices, m);
                }
                if (const Json* targets = member(primitive, "targets"); targets != nullptr && targets->is_array()) {
                    for (const Json& target : *targets) {
                        if (!target.is_object()) continue;
                        for (const auto& item : target.items()) use(uses, item.value(), AccessorRole::kOther, m);
                    }
                }
            }
        }
    }
    // Skins and animations read their accessors as they are.
    if (const Json* skins = member(document, "skins"); skins != nullptr && skins->is_array()) {
        for (const Json& skin : *skins) {
            // The reference is counted without a mesh. That count matters: an accessor a mesh also
            // uses then has more than one reference and is not taken for the mesh's own.
            if (const Json* matrices = member(skin, "inverseBindMatrices")) use(uses, *matrices, AccessorRole::kNone, std::nullopt);
        }
    }
    if (const Json* animations = member(document, "animations"); animations != nullptr && animations->is_array()) {
        for (const Json& animation : *animations) {
            const Json* samplers = member(animation, "samplers");
            if (samplers == nullptr || !samplers->is_array()) continue;
            for (const Json& sampler : *samplers) {
                for (const char* key : {"input", "output"}) {
                    if (const Json* index = member(sampler, key)) use(uses, *index, AccessorRole::kNone, std::nullopt);
                }
            }
        }
    }
    return uses;
}

Result<std::vector<float>> read_components(uint64_t index, const Json& document, const std::vector<uint8_t>& bin,
                                           size_t components) {
    const Json& accessors = document["accessors"];
    auto raw = read_accessor_raw(index, accessors, document, bin);
    if (!raw) return raw.take_error();
    const Json& accessor = accessors[static_cast<size_t>(index)];
    const uint64_t count = index_member(accessor, "count").value_or(0);
    const uint64_t type = index_member(accessor, "componentType").value_or(kFloat);
    const Json* normalized = member(accessor, "normalized");
    const bool is_normalized = normalized != nullptr && normalized->is_boolean() && normalized->get<bool>();
    const size_t width = static_cast<size_t>(component_bytes(type));
    std::vector<float> out(static_cast<size_t>(count) * components, 0.0f);
    if (count == 0 || raw->empty()) return out;
    // The step between elements comes from the bytes returned, not from the accessor's type: 10
    // elements in 120 bytes lie 12 apart.
    const size_t stride = raw->size() / static_cast<size_t>(count);
    for (size_t v = 0; v < count; ++v) {
        // Stops at the last component that fits whole in the stored element. Asking for 4
        // components of 12-byte float elements fills three and leaves the fourth at zero.
        for (size_t k = 0; k < components && (k + 1) * width <= stride; ++k) {
            out[v * components + k] = component_value(raw->data() + v * stride + k * width, type, is_normalized);
        }
    }
    return out;
}

std::vector<std::vector<uint64_t>> nodes_of_meshes(const Json& document) {
    const Json* meshes = member(document, "meshes");
    std::vector<std::vector<uint64_t>> nodes(meshes != nullptr && meshes->is_array() ? meshes->size() : 0);
    const Json* all = member(document, "nodes");
    if (all == nullptr || !all->is_array()) return nodes;
    for (size_t n = 0; n < all->size(); ++n) {
        auto mesh = index_member((*all)[n], "mesh");
        // A node that names a mesh past the end is left out. Nodes are visited in order, so each
        // list rises and holds a node once.
        if (mesh && *mesh < nodes.size()) nodes[static_cast<size_t>(*mesh)].push_back(n);
    }
    return nodes;
}

}  // namespace quelt_optimizer
