/*
 * Builds a glTF document for one mesh around a binary chunk that the importer fills in place.
 * Create sizes and allocates the chunk once, the setters write positions, normals and indices at
 * fixed offsets, and finish describes those blocks in JSON and moves the chunk out. Calls must
 * come in that order, with bounds complete before finish, because the position accessor copies
 * them.
 */
#include "glb/imported_mesh.hpp"

#include "glb/component_type.hpp"
#include "glb/huge_pages.hpp"

#include <cmath>
#include <new>

namespace quelt_optimizer {
namespace {

// Widening to double keeps the exact 32-bit value, so 0.1f is written as 0.10000000149011612
// rather than 0.1.
Json bound_value(float v) {
    // A non-finite bound has no JSON number; the document stores null.
    return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr);
}

Json bounds_array(const Vec3f& v) { return Json::array({bound_value(v[0]), bound_value(v[1]), bound_value(v[2])}); }

}  // namespace

Result<ImportedMeshBuilder> ImportedMeshBuilder::create(uint64_t vertex_count, uint64_t triangle_count) {
    // The marker for no index list is UINT64_MAX, so it must become zero triangles before the size
    // check, which would otherwise refuse it.
    const bool indexed = triangle_count != kNoIndexList;
    const uint64_t triangles = indexed ? triangle_count : 0;
    // 24 bytes per vertex and 12 per triangle; refuse sizes that would wrap.
    constexpr uint64_t kLimit = uint64_t{1} << 56;
    // Each product stays at or below 2^56, so their sum also fits in 64 bits.
    if (vertex_count > kLimit / 24 || triangles > kLimit / 12) {
        return Error("mesh too large: " + std::to_string(vertex_count) + " vertices");
    }
    ImportedMeshBuilder builder(vertex_count, triangles, indexed);
    try {
        const auto size = static_cast<size_t>(vertex_count * 24 + triangles * 12);
        // Reserving first leaves the pages untouched while the advice is given. The resize then
        // zero-fills within that capacity, so the buffer does not move and its faults can already
        // use huge pages.
        builder.bin_.reserve(size);
        prefer_huge_pages(builder.bin_.data(), size);
        builder.bin_.resize(size);
    } catch (const std::bad_alloc&) {
        return Error("out of memory for " + std::to_string(vertex_count) + " vertices");
    } catch (const std::length_error&) {
        return Error("out of memory for " + std::to_string(vertex_count) + " vertices");
    }
    return builder;
}

GlbData ImportedMeshBuilder::finish() && {
    // Positions and normals take p bytes each. With 4 vertices p is 48, so normals start at 48 and
    // indices at 96, matching the offsets the setters use.
    const uint64_t p = vertex_count_ * 12;
    const uint64_t i = triangle_count_ * 12;
    // Block sizes are multiples of 4, so the chunk never needs padding.
    const uint64_t length = bin_.size();

    Json positions = {{"bufferView", 0u},
                      {"componentType", kFloat},
                      {"count", vertex_count_},
                      {"type", "VEC3"},
                      {"min", bounds_array(bounds_.min)},
                      {"max", bounds_array(bounds_.max)}};
    Json normals = {{"bufferView", 1u}, {"componentType", kFloat}, {"count", vertex_count_}, {"type", "VEC3"}};
    Json accessors = Json::array({std::move(positions), std::move(normals)});
    Json views = Json::array({Json{{"buffer", 0u}, {"byteOffset", 0u}, {"byteLength", p}},
                              Json{{"buffer", 0u}, {"byteOffset", p}, {"byteLength", p}}});
    Json primitive = {{"attributes", {{"NORMAL", 1u}, {"POSITION", 0u}}}, {"material", 0u}, {"mode", 4u}};
    // The flag decides, not the triangle count: an indexed mesh without triangles still gets its
    // accessor, with count 0.
    if (indexed_) {
        accessors.push_back({{"bufferView", 2u}, {"componentType", kUnsignedInt}, {"count", 3 * triangle_count_}, {"type", "SCALAR"}});
        views.push_back({{"buffer", 0u}, {"byteOffset", 2 * p}, {"byteLength", i}});
        primitive["indices"] = 2u;
    }

    GlbData glb;
    glb.json = Json::object();
    glb.json["accessors"] = std::move(accessors);
    glb.json["asset"] = {{"generator", "quelt-opt"}, {"version", "2.0"}};
    glb.json["bufferViews"] = std::move(views);
    glb.json["buffers"] = Json::array({Json{{"byteLength", length}}});
    glb.json["materials"] = Json::array({Json{
        {"name", "Default"},
        {"pbrMetallicRoughness",
         {{"baseColorFactor", {0.7, 0.7, 0.7, 1.0}}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.5}}}}});
    glb.json["meshes"] = Json::array({Json{{"primitives", Json::array({std::move(primitive)})}}});
    glb.json["nodes"] = Json::array({Json{{"mesh", 0u}}});
    glb.json["scene"] = 0u;
    glb.json["scenes"] = Json::array({Json{{"nodes", Json::array({0u})}}});
    glb.bin = std::move(bin_);
    return glb;
}

}  // namespace quelt_optimizer
