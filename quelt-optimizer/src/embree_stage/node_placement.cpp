/*
 * Flattens a glTF node tree into mesh instances with world matrices, then copies primitives into
 * world space once per instance. The walk starts at the scene's roots and carries each parent's
 * finished matrix down on an explicit stack, so a node needs only its own local matrix to be
 * placed. The JSON is read leniently: a malformed member counts as absent and its default applies.
 * Primitives and instances are matched by mesh index alone.
 */
#include "embree_stage/node_placement.hpp"

#include <cmath>
#include <optional>

#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

using ao::Vec3;

constexpr Matrix4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Element (row, c) lies at c * 4 + row. The product applies b first and a second, so a parent goes
// on the left and its child's local matrix on the right.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 r{};
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    }
    return r;
}

// `count` numbers of a member, or nothing when it is not such an array.
template <size_t N>
std::optional<std::array<float, N>> numbers(const Json& node, const char* key) {
    // All or nothing: a wrong length or a single entry that is no number rejects the whole array,
    // so a caller never mixes read values with defaults.
    const Json* value = member(node, key);
    if (value == nullptr || !value->is_array() || value->size() != N) return std::nullopt;
    std::array<float, N> out{};
    for (size_t i = 0; i < N; ++i) {
        if (!(*value)[i].is_number()) return std::nullopt;
        out[i] = (*value)[i].get<float>();
    }
    return out;
}

Matrix4 local_matrix(const Json& node) {
    // A usable `matrix` wins outright, and translation, rotation and scale are then not looked at.
    if (auto m = numbers<16>(node, "matrix")) return *m;
    const std::array<float, 3> t = numbers<3>(node, "translation").value_or(std::array<float, 3>{0, 0, 0});
    std::array<float, 4> q = numbers<4>(node, "rotation").value_or(std::array<float, 4>{0, 0, 0, 1});
    const std::array<float, 3> s = numbers<3>(node, "scale").value_or(std::array<float, 3>{1, 1, 1});
    // Writers round their quaternions; a zero one means no rotation.
    const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (len > 0.0f && std::isfinite(len)) {
        for (float& c : q) c /= len;
    } else {
        q = {0, 0, 0, 1};
    }
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // Listed column by column. A quarter turn about z, q = (0, 0, 0.7071, 0.7071), gives the first
    // column (0, 1, 0): x turns into y.
    const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                        2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                        2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    Matrix4 m = kIdentity;
    for (int c = 0; c < 3; ++c) {
        // Scaling whole columns means scale acts first, then rotation, and the translation set
        // below last.
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
    }
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    return m;
}

std::vector<uint64_t> index_list(const Json& object, const char* key) {
    std::vector<uint64_t> out;
    const Json* list = member(object, key);
    if (list == nullptr || !list->is_array()) return out;
    for (const Json& item : *list) {
        // Negative, fractional and non-numeric entries are dropped one by one; range checks are
        // left to the callers.
        if (item.is_number_unsigned()) out.push_back(item.get<uint64_t>());
    }
    return out;
}

// The roots of the scene that is shown: `scene`, else the first scene, else
// every node that is no other node's child.
std::vector<uint64_t> scene_roots(const Json& document, size_t node_count) {
    const Json* scenes = member(document, "scenes");
    if (scenes != nullptr && scenes->is_array() && !scenes->empty()) {
        // An index beyond the scenes does not fall back to the first one but goes on to the search
        // for parentless nodes. A valid scene without nodes, by contrast, yields no roots and so
        // no instances.
        const uint64_t chosen = index_member(document, "scene").value_or(0);
        if (chosen < scenes->size()) return index_list((*scenes)[static_cast<size_t>(chosen)], "nodes");
    }
    std::vector<bool> is_child(node_count, false);
    // Dereferenced unchecked: the caller, mesh_instances, has already made sure that `nodes` is a
    // filled array.
    const Json& nodes = *member(document, "nodes");
    for (const Json& node : nodes) {
        for (uint64_t child : index_list(node, "children")) {
            if (child < node_count) is_child[static_cast<size_t>(child)] = true;
        }
    }
    std::vector<uint64_t> roots;
    for (size_t i = 0; i < node_count; ++i) {
        if (!is_child[i]) roots.push_back(i);
    }
    return roots;
}

Vec3 transform_point(const Matrix4& m, const Vec3& p) {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// The inverse-transpose of the upper 3x3 (row-major result), up to the
// determinant's size, which the normalisation removes; its sign is kept, so
// a mirroring transform turns normals with the surface. Nothing when singular.
std::optional<std::array<float, 9>> normal_matrix(const Matrix4& m) {
    // The letters name the upper 3x3 row by row, picked out of column-major storage.
    const float a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // Written so that a NaN determinant is rejected along with zero.
    if (!(std::fabs(det) > 0.0f) || !std::isfinite(det)) return std::nullopt;
    // Mirroring x gives a determinant of -1; with the sign applied the diagonal becomes (-1, 1,
    // 1), so the normal (1, 0, 0) turns to (-1, 0, 0).
    const float s = det > 0.0f ? 1.0f : -1.0f;
    // Cofactors: the inverse-transpose times the determinant.
    return std::array<float, 9>{s * (e * i - f * h), s * (f * g - d * i), s * (d * h - e * g),
                                s * (c * h - b * i), s * (a * i - c * g), s * (b * g - a * h),
                                s * (b * f - c * e), s * (c * d - a * f), s * (a * e - b * d)};
}

PrimVertices placed(const PrimVertices& prim, const Matrix4& world) {
    PrimVertices out;
    out.mesh_index = prim.mesh_index;
    out.primitive_index = prim.primitive_index;
    out.indices = prim.indices;
    out.colours = prim.colours;
    out.positions.reserve(prim.positions.size());
    for (const Vec3& p : prim.positions) out.positions.push_back(transform_point(world, p));
    const std::optional<std::array<float, 9>> nm = normal_matrix(world);
    if (!nm) {
        out.normals = prim.normals;
        return out;
    }
    const std::array<float, 9>& k = *nm;
    out.normals.reserve(prim.normals.size());
    // Normals need their own matrix under uneven scale: stretching x by 2 gives the diagonal (1,
    // 2, 2), so a normal along (1, 1, 0) tilts to (1, 2, 0) before it is normalised.
    for (const Vec3& n : prim.normals) {
        const Vec3 t{k[0] * n[0] + k[1] * n[1] + k[2] * n[2], k[3] * n[0] + k[4] * n[1] + k[5] * n[2],
                     k[6] * n[0] + k[7] * n[1] + k[8] * n[2]};
        const float len = ao::length(t);
        // A zero or non-finite result cannot be normalised, so the stored normal is kept for that
        // vertex.
        out.normals.push_back(len > 0.0f && std::isfinite(len) ? Vec3{t[0] / len, t[1] / len, t[2] / len} : n);
    }
    return out;
}

}  // namespace

std::vector<MeshInstance> mesh_instances(const Json& document) {
    std::vector<MeshInstance> instances;
    const Json* nodes = member(document, "nodes");
    if (nodes == nullptr || !nodes->is_array() || nodes->empty()) return instances;
    const size_t count = nodes->size();
    std::vector<bool> reached(count, false);
    struct Step {
        uint64_t node;
        Matrix4 parent;
    };
    // An explicit stack: a deep hierarchy in a hostile file must not use up
    // the thread's stack.
    std::vector<Step> stack;
    const std::vector<uint64_t> roots = scene_roots(document, count);
    // Pushed in reverse so that the first root is popped first; the children below are pushed the
    // same way.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, kIdentity});
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        // Tested when popped, not when pushed, so a node may wait on the stack more than once. It
        // is expanded only once, which bounds the pushes by the child entries in the file and ends
        // any cycle.
        if (step.node >= count || reached[static_cast<size_t>(step.node)]) continue;
        reached[static_cast<size_t>(step.node)] = true;
        const Json& node = (*nodes)[static_cast<size_t>(step.node)];
        const Matrix4 world = multiply(step.parent, local_matrix(node));
        if (const std::optional<uint64_t> mesh = index_member(node, "mesh")) {
            // Only the instance of a skinned node gets the identity; its children still inherit
            // the real world matrix. The mesh index is not range checked, as one that does not
            // exist matches no primitive later.
            instances.push_back({static_cast<size_t>(*mesh), member(node, "skin") != nullptr ? kIdentity : world});
        }
        const std::vector<uint64_t> children = index_list(node, "children");
        for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back({*c, world});
    }
    return instances;
}

std::vector<PrimVertices> place_primitives(const Json& document, const std::vector<PrimVertices>& primitives) {
    const std::vector<MeshInstance> instances = mesh_instances(document);
    std::vector<PrimVertices> out;
    for (const PrimVertices& prim : primitives) {
        // Two primitives of a mesh used by two nodes give four entries: the first primitive twice,
        // then the second twice.
        bool used = false;
        for (const MeshInstance& instance : instances) {
            if (instance.mesh != prim.mesh_index) continue;
            used = true;
            out.push_back(placed(prim, instance.world));
        }
        if (!used) out.push_back(prim);
    }
    return out;
}

}  // namespace quelt_optimizer
