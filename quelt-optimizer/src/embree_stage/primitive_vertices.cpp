/*
 * Turns the JSON tree and binary buffer of a document into self-contained vertex arrays, one entry
 * per usable primitive. Collection walks meshes and primitives in order, reads positions first
 * because their number sets the vertex count for the rest, then normals, indices and colours, and
 * checks these against that count. Normals missing from the document are computed last, since that
 * step looks positions up through indices that must already be checked. The first error ends the
 * walk and is returned in place of the list.
 */
#include "embree_stage/primitive_vertices.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "accessors/accessors.hpp"
#include "accessors/primitive_label.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

using ao::Vec3;

std::string where(const PrimVertices& prim) { return primitive_label(prim.mesh_index, prim.primitive_index); }

// Vertex normals from the primitive's own triangles, for primitives that
// carry none: area-weighted sums, normalised; (0, 1, 0) where that fails.
}  // namespace

// Indices must be below the number of positions, as nothing is tested here. The result has one
// normal per position, including positions that no triangle uses.
std::vector<Vec3> normals_from_triangles(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices) {
    std::vector<Vec3> sums(positions.size(), Vec3{0.0f, 0.0f, 0.0f});
    // Adding 2 to t, rather than taking 2 from the size, keeps an empty list from wrapping around.
    // An incomplete last triangle is ignored: with 7 indices, t takes the values 0 and 3.
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const Vec3& a = positions[indices[t]];
        const Vec3& b = positions[indices[t + 1]];
        const Vec3& c = positions[indices[t + 2]];
        // The cross product is left unnormalised because its length is twice the triangle's area,
        // which gives the weighting. Edges (2, 0, 0) and (0, 2, 0) add (0, 0, 4) at each corner,
        // for an area of 2.
        const Vec3 n = ao::cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
        for (size_t k = 0; k < 3; ++k) {
            Vec3& s = sums[indices[t + k]];
            s = ao::add(s, n);
        }
    }
    for (Vec3& s : sums) {
        const float len = ao::length(s);
        // The length is zero for an unused vertex, for degenerate triangles or where opposite
        // faces cancel out; it is not finite when a position was NaN or the sum overflowed.
        // Dividing by it would spread NaN into the rays.
        s = (len == 0.0f || !std::isfinite(len)) ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{s[0] / len, s[1] / len, s[2] / len};
    }
    return sums;
}

namespace {

// Clamps before converting, as a float outside the byte's range has no defined conversion. The
// result is truncated, so 0.5 becomes 127.5 and then 127, and only 1.0 and above give 255.
uint8_t colour_byte(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v > 1.0f) v = 1.0f;
    return static_cast<uint8_t>(v * 255.0f);
}

// The nearest byte of a normalized 16-bit value (a byte b widened to
// 257 b comes back as b).
uint8_t short_colour_byte(uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

// Existing vertex colours, one RGBA per vertex. Elements that cannot be read
// stay white; a three-component colour gets alpha 255.
Result<std::vector<Rgba>> read_colours(uint64_t accessor_index, const Json& accessors, const Json& root,
                                       const std::vector<uint8_t>& bin, size_t vertex_count, const PrimVertices& prim) {
    const Json& accessor = accessors[static_cast<size_t>(accessor_index)];
    const uint64_t count = index_member(accessor, "count").value_or(0);
    const std::optional<uint64_t> component_type = index_member(accessor, "componentType");
    auto raw = read_accessor_raw(accessor_index, accessors, root, bin);
    if (!raw) return raw.take_error();
    // Surplus entries are accepted and ignored; only a shortage is an error.
    if (count < vertex_count) {
        return Error(where(prim) + "COLOR_0 has " + std::to_string(count) + " entries for " +
                     std::to_string(vertex_count) + " vertices");
    }
    const Json* type = member(accessor, "type");
    // A type other than VEC3, or none at all, is read as four components.
    const size_t components = (type != nullptr && type->is_string() && *type == "VEC3") ? 3 : 4;
    const size_t stride = static_cast<size_t>(raw->size() / count);
    std::vector<Rgba> colours(vertex_count, Rgba{255, 255, 255, 255});
    for (size_t v = 0; v < vertex_count; ++v) {
        const size_t offset = v * stride;
        // The bytes of this element that are really there. The inner minimum keeps the unsigned
        // subtraction from wrapping when the offset lies past the end.
        const size_t readable = std::min(stride, raw->size() - std::min(offset, raw->size()));
        const uint8_t* e = raw->data() + offset;
        if (component_type == kUnsignedByte && readable >= components) {
            colours[v] = {e[0], e[1], e[2], components == 4 ? e[3] : uint8_t{255}};
        } else if (component_type == kUnsignedShort && readable >= 2 * components) {
            // Starting at 65535 gives a three-component colour its alpha of 255, since the copy
            // below then leaves the last entry alone. The copy also avoids reading 16-bit values
            // through a pointer that may be unaligned.
            uint16_t c[4] = {65535, 65535, 65535, 65535};
            std::memcpy(c, e, 2 * components);
            colours[v] = {short_colour_byte(c[0]), short_colour_byte(c[1]), short_colour_byte(c[2]),
                          short_colour_byte(c[3])};
        } else if (component_type == kFloat && readable >= 4 * components) {
            float f[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            std::memcpy(f, e, 4 * components);
            colours[v] = {colour_byte(f[0]), colour_byte(f[1]), colour_byte(f[2]),
                          components == 4 ? colour_byte(f[3]) : uint8_t{255}};
        }
    }
    return colours;
}

}  // namespace

Result<std::vector<PrimVertices>> collect_primitives(const Json& root, const std::vector<uint8_t>& bin) {
    const Json& accessors = *member(root, "accessors");
    std::vector<PrimVertices> prims;
    const Json* meshes = member(root, "meshes");
    if (meshes == nullptr || !meshes->is_array()) return prims;
    for (size_t m = 0; m < meshes->size(); ++m) {
        const Json* primitives = member((*meshes)[m], "primitives");
        if (primitives == nullptr || !primitives->is_array()) continue;
        for (size_t p = 0; p < primitives->size(); ++p) {
            const Json* attributes = member((*primitives)[p], "attributes");
            if (attributes == nullptr || !attributes->is_object()) continue;
            const std::optional<uint64_t> position = index_member(*attributes, "POSITION");
            if (!position) continue;

            PrimVertices prim;
            prim.mesh_index = m;
            prim.primitive_index = p;
            auto positions = read_vec3_accessor(*position, accessors, root, bin);
            if (!positions) return positions.take_error();
            prim.positions = std::move(*positions);
            const size_t n = prim.positions.size();

            const std::optional<uint64_t> normal = index_member(*attributes, "NORMAL");
            if (normal) {
                auto normals = read_vec3_accessor(*normal, accessors, root, bin);
                if (!normals) return normals.take_error();
                prim.normals = std::move(*normals);
            }
            if (const std::optional<uint64_t> indices = index_member((*primitives)[p], "indices")) {
                auto list = read_indices(*indices, accessors, root, bin);
                if (!list) return list.take_error();
                prim.indices = std::move(*list);
            } else {
                // Without indices the vertices are taken in order, so 6 vertices give the
                // triangles 0 1 2 and 3 4 5 and later code needs no second path.
                prim.indices.resize(n);
                for (size_t i = 0; i < n; ++i) prim.indices[i] = static_cast<uint32_t>(i);
            }
            if (const std::optional<uint64_t> colour = index_member(*attributes, "COLOR_0")) {
                // Tested here because read_colours looks the accessor up in the array before it
                // calls the reader.
                if (*colour >= accessors.size()) {
                    return Error("Accessor " + std::to_string(*colour) + " does not exist");
                }
                auto colours = read_colours(*colour, accessors, root, bin, n, prim);
                if (!colours) return colours.take_error();
                prim.colours = std::move(*colours);
            }
            // Skipped only after the reads, so a normal or index accessor that cannot be read
            // still fails the call. Skipping before the range check keeps leftover indices of an
            // empty primitive from counting as errors.
            if (n == 0) continue;

            // Check every lookup the bake will make before it makes one.
            prim.indices.resize(prim.indices.size() / 3 * 3);
            // The list has just been cut to whole triangles, 8 indices to 6 for example, so a bad
            // index in the dropped tail is not reported. This loop must stay ahead of
            // normals_from_triangles.
            for (uint32_t i : prim.indices) {
                if (i >= n) {
                    return Error(where(prim) + "index " + std::to_string(i) + " is not below the vertex count " +
                                 std::to_string(n));
                }
            }
            // Decided by the attribute's presence and not by the array being empty: a NORMAL
            // without entries is an error, not a request for computed normals.
            if (normal) {
                if (prim.normals.size() < n) {
                    return Error(where(prim) + "NORMAL has " + std::to_string(prim.normals.size()) + " entries for " +
                                 std::to_string(n) + " vertices");
                }
                // Extra normals are dropped so that both arrays have the same length.
                prim.normals.resize(n);
            } else {
                prim.normals = normals_from_triangles(prim.positions, prim.indices);
            }
            prims.push_back(std::move(prim));
        }
    }
    return prims;
}

}  // namespace quelt_optimizer
