/*
 * Turns occlusion bytes into vertex colours and stores them in a glTF document. The colours of
 * each primitive are computed first, then appended as an accessor which the primitive's attributes
 * are pointed at, and the buffer length is set once at the end. The writer does not check that
 * primitives and document belong together; occlusion_fits answers that and has to be asked
 * beforehand.
 */
#include "embree_stage/occlusion_colours.hpp"

#include "accessors/append_accessor.hpp"
#include "glb/component_type.hpp"
#include "embree_stage/ao_math.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

Result<void> write_colours(GlbData& glb, const PrimitiveOcclusion& prim, const std::vector<Rgba>& colours) {
    const uint64_t n = colours.size();
    // Four bytes per vertex are taken straight from the Rgba array, so the element size must agree
    // with VEC4 of unsigned bytes.
    auto accessor = append_accessor(glb, colours.data(), 4 * n,
                                    {{"componentType", kUnsignedByte}, {"count", n}, {"type", "VEC4"}, {"normalized", true}});
    if (!accessor) return accessor.take_error();
    // Replaces the reference to any earlier COLOR_0. The path is indexed without checks, so both
    // indices must exist in the document.
    glb.json["meshes"][prim.mesh_index]["primitives"][prim.primitive_index]["attributes"]["COLOR_0"] = *accessor;
    return {};
}

}  // namespace

std::vector<Rgba> occlusion_colours(const PrimitiveOcclusion& prim, const ColourSettings& colour) {
    const size_t n = prim.occlusion.size();
    std::vector<Rgba> colours(n);
    for (size_t v = 0; v < n; ++v) {
        const float f = ao::brightness_factor(prim.occlusion[v], colour.intensity, colour.minimum);
        if (prim.base_colours) {
            // Needs as many base colours as occlusion values, which is one of the things
            // occlusion_fits tests.
            const Rgba& c = (*prim.base_colours)[v];
            // Alpha is copied unscaled, so occlusion darkens a vertex without changing its
            // transparency.
            colours[v] = {ao::scale_byte(f, c[0]), ao::scale_byte(f, c[1]), ao::scale_byte(f, c[2]), c[3]};
        } else {
            const uint8_t k = ao::scale_byte(f, 255);
            colours[v] = {k, k, k, 255};
        }
    }
    return colours;
}

bool occlusion_fits(const GlbData& glb, const std::vector<PrimitiveOcclusion>& occlusion) {
    const Json* accessors = member(glb.json, "accessors");
    const Json* meshes = member(glb.json, "meshes");
    for (const PrimitiveOcclusion& prim : occlusion) {
        // Each lookup yields null when its parent is missing or the index is too large, so a
        // document of another shape ends as "does not fit" instead of failing on access.
        const Json* primitives = meshes != nullptr && meshes->is_array() && prim.mesh_index < meshes->size()
                                     ? member((*meshes)[prim.mesh_index], "primitives")
                                     : nullptr;
        const Json* attributes = primitives != nullptr && primitives->is_array() &&
                                         prim.primitive_index < primitives->size()
                                     ? member((*primitives)[prim.primitive_index], "attributes")
                                     : nullptr;
        const std::optional<uint64_t> position =
            attributes != nullptr ? index_member(*attributes, "POSITION") : std::nullopt;
        // The vertex count is taken from the POSITION accessor. A missing `count` compares unequal
        // to any size and so does not fit. Primitives of the document that are not in the list are
        // not looked at.
        const bool fits = position && accessors != nullptr && accessors->is_array() && *position < accessors->size() &&
                          index_member((*accessors)[*position], "count") == prim.occlusion.size() &&
                          (!prim.base_colours || prim.base_colours->size() == prim.occlusion.size());
        if (!fits) return false;
    }
    return true;
}

Result<void> write_occlusion_colours(GlbData& glb, const std::vector<PrimitiveOcclusion>& occlusion,
                                     const ColourSettings& colour) {
    if (occlusion.empty()) return {};
    for (const PrimitiveOcclusion& prim : occlusion) {
        // Stops at the first failure. Primitives before it already carry their new colours and the
        // buffer length is not yet set, so the document is then only half changed.
        if (auto written = write_colours(glb, prim, occlusion_colours(prim, colour)); !written) {
            return written.take_error();
        }
    }
    set_first_buffer_length(glb);
    return {};
}

}  // namespace quelt_optimizer
