/*
 * Walks every primitive of the document, welds its vertices by position, reduces its triangles and
 * points the primitive at newly appended accessors. Both simplifiers return the same result
 * struct, but fill it differently: meshopt picks a subset of the welded vertices, while the
 * quadric one produces new positions. Attributes therefore take two routes: the first copies
 * elements from the chosen input vertices, the second recomputes normals and takes other
 * attributes from the nearest welded vertex. The table of representative input vertices, built
 * while welding, links both routes back to the original data.
 */
#include "simplify_stage/simplify_stage.hpp"

#include <meshoptimizer.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "accessors/accessors.hpp"
#include "accessors/append_accessor.hpp"
#include "accessors/primitive_label.hpp"
#include "glb/json_members.hpp"
#include "simplify_c_api.h"
#include "simplify_stage/log_lines.hpp"
#include "simplify_stage/nearest_position.hpp"

namespace quelt_optimizer {
namespace {

using Vec3 = std::array<float, 3>;

// Widening a float to double is exact, so the bounds in the JSON equal the stored float
// coordinates.
Json bounds_value(float v) { return Json(static_cast<double>(v)); }

// min and max over the finite coordinates only.
std::pair<Json, Json> bounds_of(const std::vector<Vec3>& points) {
    // The largest finite float and its negative, so the first finite coordinate replaces both. An
    // axis without a finite coordinate keeps these values.
    Vec3 lo{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    Vec3 hi{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    for (const Vec3& p : points) {
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(p[a])) continue;
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    return {Json::array({bounds_value(lo[0]), bounds_value(lo[1]), bounds_value(lo[2])}),
            Json::array({bounds_value(hi[0]), bounds_value(hi[1]), bounds_value(hi[2])})};
}

// An attribute's elements gathered from chosen input vertices, packed.
struct AttributeSource {
    // `element_size` is how many bytes are copied per vertex, while `stride` is the distance
    // between elements in `raw`. They are kept apart because the stride is derived from the data's
    // real length.
    std::vector<uint8_t> raw;
    size_t element_size = 0;
    size_t stride = 0;
    Json component_type;
    Json type;
    bool normalized = false;
};

// The raw read comes first because it reports an accessor that does not exist as an error, before
// the array is indexed with the same number. The two JSON type members stay null when absent, so
// `attribute_accessor` can leave them out again.
Result<AttributeSource> attribute_source(uint64_t accessor_index, const Json& accessors, const Json& root,
                                         const std::vector<uint8_t>& bin) {
    auto raw = read_accessor_raw(accessor_index, accessors, root, bin);
    if (!raw) return raw.take_error();
    const Json& accessor = accessors[static_cast<size_t>(accessor_index)];
    AttributeSource source;
    const Json* ct = member(accessor, "componentType");
    const Json* type = member(accessor, "type");
    // The defaults for a missing or unusable component type or type serve only to work out the
    // element size; they are not written to the new accessor.
    const uint64_t component_type = (ct != nullptr && index_value(*ct)) ? *index_value(*ct) : kFloat;
    const std::string type_text = (type != nullptr && type->is_string()) ? type->get<std::string>() : "VEC3";
    source.element_size = static_cast<size_t>(component_size(type_text, component_type));
    const Json* count_member = member(accessor, "count");
    const std::optional<uint64_t> count = count_member != nullptr ? index_value(*count_member) : std::nullopt;
    // For example, 24 bytes with a count of 6 give a stride of 4. A missing or zero count falls
    // back to the element size, which avoids dividing by zero. This must run before `raw` is moved
    // from below.
    source.stride = (count && *count > 0) ? static_cast<size_t>(raw->size() / *count) : source.element_size;
    source.raw = std::move(*raw);
    // The new accessor keeps the old one's members as they were written.
    source.component_type = ct != nullptr ? *ct : Json();
    source.type = type != nullptr ? *type : Json();
    const Json* normalized = member(accessor, "normalized");
    source.normalized = normalized != nullptr && normalized->is_boolean() && normalized->get<bool>();
    return source;
}

// Packs the element of each listed input vertex (short or missing elements
// are padded with zero bytes).
std::vector<uint8_t> gather(const AttributeSource& source, const std::vector<uint32_t>& input_vertices) {
    // The buffer starts as zeros, so anything not copied below is already padded.
    const size_t s = source.element_size;
    std::vector<uint8_t> out(input_vertices.size() * s, 0);
    for (size_t k = 0; k < input_vertices.size(); ++k) {
        const size_t start = static_cast<size_t>(input_vertices[k]) * source.stride;
        // Leaving here also protects the subtraction below, which would wrap around if `start`
        // were past the end.
        if (start >= source.raw.size()) continue;
        const size_t n = std::min(s, source.raw.size() - start);
        std::memcpy(out.data() + k * s, source.raw.data() + start, n);
    }
    return out;
}

// Carries over only the element format. Other members, such as the old min and max, describe the
// old vertices; the caller adds new bounds where it needs them.
Json attribute_accessor(const AttributeSource& source, uint64_t count) {
    Json accessor = {{"count", count}};
    if (!source.component_type.is_null()) accessor["componentType"] = source.component_type;
    if (!source.type.is_null()) accessor["type"] = source.type;
    if (source.normalized) accessor["normalized"] = true;
    return accessor;
}

// Builds one smooth normal per vertex by summing the normals of the triangles around it. A cross
// product is twice as long as its triangle's area, so leaving it unscaled weights large triangles
// more. With edges (2, 0, 0) and (0, 2, 0) it is (0, 0, 4) for an area of 2.
std::vector<Vec3> normals_after_quadric(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices) {
    std::vector<Vec3> sums(positions.size(), Vec3{0.0f, 0.0f, 0.0f});
    const size_t v = positions.size();
    // Written as `t + 2 < size` so that an empty list does not wrap around and an incomplete last
    // triangle is ignored.
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // A triangle naming a vertex outside the positions contributes nothing, which keeps the
        // reads and the sums in range.
        if (a >= v || b >= v || c >= v) continue;
        const Vec3 &pa = positions[a], &pb = positions[b], &pc = positions[c];
        const float ux = pb[0] - pa[0], uy = pb[1] - pa[1], uz = pb[2] - pa[2];
        const float wx = pc[0] - pa[0], wy = pc[1] - pa[1], wz = pc[2] - pa[2];
        const Vec3 n{uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx};
        for (uint32_t i : {a, b, c}) {
            for (int k = 0; k < 3; ++k) sums[i][k] += n[k];
        }
    }
    for (Vec3& s : sums) {
        // A vertex in no triangle, or one whose triangle normals cancel out, has a sum near zero
        // and cannot be normalized, so it gets straight up. A NaN length fails the comparison and
        // takes the same default.
        const float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        s = len > 1e-8f ? Vec3{s[0] / len, s[1] / len, s[2] / len} : Vec3{0.0f, 1.0f, 0.0f};
    }
    return sums;
}

// Deleter for the buffers handed back by the simplifier's C interface, which have to go back
// through its own free function rather than `delete`.
struct MallocFree {
    void operator()(void* p) const { simplify_free(p); }
};

// The outcome of simplifying one welded primitive.
struct Simplified {
    // These count into the new vertices: positions in `used_welded` for meshopt, in `positions`
    // for quadric.
    std::vector<uint32_t> indices;
    // meshopt: the used welded vertices in new order; quadric: empty.
    std::vector<uint32_t> used_welded;
    // quadric: the new positions.
    std::vector<Vec3> positions;
    // Zero tells `run_simplify` to keep the original primitive.
    uint64_t triangles = 0;
};

// Vertices are chosen, never moved, so the result can be described by welded vertex numbers alone.
// The caller has already capped `target` at the input's triangle count, so `3 * target` stays
// within the index count.
Result<Simplified> simplify_with_meshopt(const std::vector<uint32_t>& welded_indices,
                                         const std::vector<Vec3>& welded_positions, uint64_t target) {
    Simplified out;
    // Sized for the whole input because the simplifier may write up to that many indices, whatever
    // the target; it is cut to the written length afterwards.
    std::vector<uint32_t> destination(welded_indices.size());
    // The stride of 12 is the byte size of three floats. The error limit is the largest float, so
    // in practice the index target governs when to stop; locked border vertices can still leave
    // more triangles than asked for.
    const size_t written = meshopt_simplify(destination.data(), welded_indices.data(), welded_indices.size(),
                                            welded_positions.data()->data(), welded_positions.size(), 12,
                                            static_cast<size_t>(3 * target), 3.4028235e38f,
                                            meshopt_SimplifyLockBorder, nullptr);
    destination.resize(written);
    out.triangles = written / 3;
    // Unused vertices hold UINT32_MAX, and 0 first serves as the mark for a used one. The loop
    // below reads each mark before replacing it with the final number, so handing out 0 as the
    // first number does not clash with the mark. With destination {5, 2, 7}, `used_welded` becomes
    // {2, 5, 7} and the indices become {1, 0, 2}.
    std::vector<uint32_t> new_number(welded_positions.size(), UINT32_MAX);
    for (uint32_t i : destination) new_number[i] = 0;
    uint32_t next = 0;
    for (uint32_t w = 0; w < new_number.size(); ++w) {
        if (new_number[w] == 0) {
            new_number[w] = next++;
            out.used_welded.push_back(w);
        }
    }
    for (uint32_t& i : destination) i = new_number[i];
    out.indices = std::move(destination);
    return out;
}

// The simplifier makes its own vertices, so nothing here records which welded vertex each came
// from; the caller finds that by position. All counts cross the C interface as signed 32-bit
// numbers, hence the check before the casts.
Result<Simplified> simplify_with_quadric(const std::vector<uint32_t>& welded_indices,
                                         const std::vector<Vec3>& welded_positions, uint64_t target) {
    constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
    if (welded_positions.size() > kMax || welded_indices.size() > kMax) {
        return Error("too many vertices or indices for the quadric simplifier");
    }
    float* vertices = nullptr;
    uint32_t* indices = nullptr;
    int32_t vertex_count = 0, index_count = 0;
    // The target is clamped rather than rejected, since one above the index limit cannot be
    // smaller than the triangle count anyway.
    const int32_t triangles = simplify_mesh_ffi(
        welded_positions.data()->data(), static_cast<int32_t>(welded_positions.size()), welded_indices.data(),
        static_cast<int32_t>(welded_indices.size()), static_cast<int32_t>(std::min(target, kMax)), &vertices,
        &vertex_count, &indices, 7.0, &index_count);
    // Ownership is taken straight after the call, so the buffers are freed even if an allocation
    // below throws. The results are copied out because both buffers go away on return.
    std::unique_ptr<float, MallocFree> own_vertices(vertices);
    std::unique_ptr<uint32_t, MallocFree> own_indices(indices);
    Simplified out;
    // A zero or negative return counts as no triangles, which makes the caller leave the primitive
    // alone.
    out.triangles = triangles > 0 ? static_cast<uint64_t>(triangles) : 0;
    if (vertex_count > 0 && vertices != nullptr) {
        out.positions.resize(static_cast<size_t>(vertex_count));
        std::memcpy(out.positions.data(), vertices, static_cast<size_t>(vertex_count) * 12);
    }
    if (index_count > 0 && indices != nullptr) out.indices.assign(indices, indices + index_count);
    return out;
}

// 800 triangles at 0.25 give 200; 3 at 0.5 give 1.5, cut to 1. Zero, negative and NaN ratios all
// end at the minimum of 1.
uint64_t target_triangles(uint64_t triangles, float ratio) {
    const float t = static_cast<float>(triangles) * ratio;
    // Truncation that saturates instead of overflowing; NaN gives 0.
    uint64_t target = 0;
    // The literal rounds to 2^64 as a float. Converting a value that large to a 64-bit integer is
    // undefined, so it is caught before the cast.
    if (t >= 18446744073709551615.0f) {
        target = std::numeric_limits<uint64_t>::max();
    } else if (t > 0.0f) {
        target = static_cast<uint64_t>(t);
    }
    return std::max<uint64_t>(target, 1);
}


}  // namespace

// Changes `glb` in place, one primitive at a time. An error ends the stage at once and leaves in
// the document whatever was appended or redirected up to then.
Result<SimplifyTotals> run_simplify(GlbData& glb, const std::string& algorithm, ProgressReporter& progress,
                                    float ratio) {
    // Checked before the meshes, so a document with neither member fails instead of reporting that
    // there is nothing to do.
    const Json* accessors_member = member(glb.json, "accessors");
    if (accessors_member == nullptr || !accessors_member->is_array()) return Error("No accessors");
    // Work from copies: what the stage appends must not disturb the walk.
    const Json accessors = *accessors_member;
    const Json* meshes_member = member(glb.json, "meshes");
    if (meshes_member == nullptr || !meshes_member->is_array()) {
        progress.log("No meshes found");
        return SimplifyTotals{};
    }
    const Json meshes = *meshes_member;
    const bool use_meshopt = algorithm == "meshopt";

    // Counts primitives of every mode. `running` likewise goes up before a primitive can be
    // skipped, so the logged "2/3" gives the place in the document, not among those simplified.
    uint64_t primitive_total = 0;
    for (const Json& mesh : meshes) {
        const Json* primitives = member(mesh, "primitives");
        if (primitives != nullptr && primitives->is_array()) primitive_total += primitives->size();
    }

    SimplifyTotals totals;
    uint64_t running = 0;
    for (size_t m = 0; m < meshes.size(); ++m) {
        const Json* primitives = member(meshes[m], "primitives");
        if (primitives == nullptr || !primitives->is_array()) continue;
        for (size_t p = 0; p < primitives->size(); ++p) {
            ++running;
            const Json& primitive = (*primitives)[p];
            // Without a mode the primitive goes on, as glTF defaults to 4, the triangle list.
            if (const Json* mode = member(primitive, "mode"); mode != nullptr) {
                if (auto value = index_value(*mode); value && *value != 4) continue;
                if (mode->is_number_integer() && mode->get<int64_t>() < 0) continue;  // an integer other than 4
            }
            const Json* attributes = member(primitive, "attributes");
            if (attributes == nullptr || !attributes->is_object() || attributes->empty()) continue;
            const Json* position_member = member(*attributes, "POSITION");
            const std::optional<uint64_t> position_accessor =
                position_member != nullptr ? index_value(*position_member) : std::nullopt;
            if (!position_accessor) continue;

            auto positions = read_vec3_accessor(*position_accessor, accessors, glb.json, glb.bin);
            if (!positions) return positions.take_error();
            const size_t n = positions->size();
            std::vector<uint32_t> indices;
            if (const Json* index_member = member(primitive, "indices"); index_member != nullptr && index_value(*index_member)) {
                auto list = read_indices(*index_value(*index_member), accessors, glb.json, glb.bin);
                if (!list) return list.take_error();
                indices = std::move(*list);
            } else {
                // Without indices the vertices are taken in order, three per triangle, so the rest
                // of the stage deals with indexed data only.
                indices.resize(n);
                for (size_t i = 0; i < n; ++i) indices[i] = static_cast<uint32_t>(i);
            }
            const uint64_t triangle_count = indices.size() / 3;
            totals.original_triangles += triangle_count;
            // Only complete triangles go on; a primitive without one is left alone.
            if (n == 0 || triangle_count == 0) continue;
            // Drops one or two leftover indices, for example 8 become 6, because the simplifiers
            // work on whole triangles.
            indices.resize(static_cast<size_t>(triangle_count * 3));
            // Has to come before welding, where these values are used directly to address the
            // positions and `remap`.
            for (uint32_t i : indices) {
                if (i >= n) {
                    return Error(primitive_label(m, p) + "index " + std::to_string(i) + " is not below the vertex count " +
                                 std::to_string(n));
                }
            }

            progress.log(simplify_log::primitive(running, primitive_total, triangle_count, n));

            // Weld by position.
            std::vector<uint32_t> remap(n);
            // Compares the 12 bytes of each position, so only exact copies merge. `remap` then
            // gives each input vertex its welded number.
            const size_t unique = meshopt_generateVertexRemap(remap.data(), indices.data(), indices.size(),
                                                              positions->data(), n, 12);
            std::vector<Vec3> welded_positions(unique);
            std::vector<uint32_t> representative(unique, 0);
            // Runs in ascending order, so the last input vertex at a position becomes its
            // representative. If vertices 1 and 3 coincide, the attributes of 3 are kept and those
            // of 1 are dropped. The position itself is the same whichever is written last.
            for (size_t v = 0; v < n; ++v) {
                if (remap[v] == UINT32_MAX) continue;  // used by no index
                welded_positions[remap[v]] = (*positions)[v];
                representative[remap[v]] = static_cast<uint32_t>(v);
            }
            std::vector<uint32_t> welded_indices(indices.size());
            for (size_t k = 0; k < indices.size(); ++k) welded_indices[k] = remap[indices[k]];
            progress.log(simplify_log::welded(n, unique));

            // The upper cap keeps a ratio above 1 from asking for more triangles than exist: 18
            // triangles at 1e30 stay at 18.
            const uint64_t target = std::min(target_triangles(triangle_count, ratio), triangle_count);
            auto simplified = use_meshopt ? simplify_with_meshopt(welded_indices, welded_positions, target)
                                          : simplify_with_quadric(welded_indices, welded_positions, target);
            if (!simplified) return simplified.take_error();

            if (simplified->triangles == 0) {
                // An empty accessor is not valid glTF: keep the primitive as it was.
                totals.simplified_triangles += triangle_count;
                progress.log(simplify_log::triangles(triangle_count, triangle_count));
                progress.log("  Nothing would be left of this primitive; it stays as it was");
            } else {
                totals.simplified_triangles += simplified->triangles;
                progress.log(simplify_log::triangles(triangle_count, simplified->triangles));

                // Refers to the live document, while `attributes` comes from the copy made at the
                // start. That is why the loop below can overwrite attribute entries while walking
                // their names.
                Json& target_primitive = glb.json["meshes"][m]["primitives"][p];
                auto index_accessor = append_accessor(
                    glb, simplified->indices.data(), simplified->indices.size() * 4,
                    {{"componentType", kUnsignedInt}, {"count", static_cast<uint64_t>(simplified->indices.size())}, {"type", "SCALAR"}});
                if (!index_accessor) return index_accessor.take_error();
                target_primitive["indices"] = *index_accessor;

                // For the quadric path, the input vertex whose attributes each new
                // vertex takes, found once for all attributes that need it.
                std::optional<std::vector<uint32_t>> nearest_inputs;
                // Builds the tree on first use, so a primitive with only positions and normals
                // never pays for it, and meshopt does not call it. The index refers to
                // `welded_positions`, which outlives it here.
                auto inputs_for_new_vertices = [&]() -> const std::vector<uint32_t>& {
                    if (!nearest_inputs) {
                        const NearestPositionIndex index(welded_positions);
                        nearest_inputs.emplace(simplified->positions.size());
                        for (size_t v = 0; v < simplified->positions.size(); ++v) {
                            // The search gives a welded number, which the representative table
                            // turns into an input vertex. A new position without an answer, such
                            // as a non-finite one, takes input vertex 0.
                            const uint32_t w = index.nearest(simplified->positions[v]);
                            (*nearest_inputs)[v] = w == NearestPositionIndex::kNone ? 0 : representative[w];
                        }
                    }
                    return *nearest_inputs;
                };

                for (const auto& [name, value] : attributes->items()) {
                    const std::optional<uint64_t> source_index = index_value(value);
                    // An attribute whose value is not an index stays in the primitive as it was.
                    if (!source_index) continue;
                    uint64_t new_accessor = 0;
                    if (use_meshopt) {
                        auto source = attribute_source(*source_index, accessors, glb.json, glb.bin);
                        if (!source) return source.take_error();
                        std::vector<uint32_t> inputs(simplified->used_welded.size());
                        // Two steps back to the original data: new vertex to welded vertex, then
                        // welded vertex to representative. Every attribute uses the same list, so
                        // the elements of one new vertex come from one input vertex.
                        for (size_t k = 0; k < inputs.size(); ++k) inputs[k] = representative[simplified->used_welded[k]];
                        const std::vector<uint8_t> data = gather(*source, inputs);
                        Json accessor = attribute_accessor(*source, inputs.size());
                        // glTF requires bounds on positions, and they must cover only the vertices
                        // kept, so they are computed afresh.
                        if (name == "POSITION") {
                            std::vector<Vec3> used(simplified->used_welded.size());
                            for (size_t k = 0; k < used.size(); ++k) used[k] = welded_positions[simplified->used_welded[k]];
                            auto [lo, hi] = bounds_of(used);
                            accessor["min"] = std::move(lo);
                            accessor["max"] = std::move(hi);
                        }
                        auto added = append_accessor(glb, data.data(), data.size(), std::move(accessor));
                        if (!added) return added.take_error();
                        new_accessor = *added;
                    } else if (name == "POSITION" || name == "NORMAL") {
                        // The new vertices need not match any input vertex, so positions come from
                        // the simplifier and normals from the new triangles. Both are written as
                        // floats, whatever the component type of the source accessor.
                        const uint64_t count = simplified->positions.size();
                        Json accessor = {{"componentType", kFloat}, {"count", count}, {"type", "VEC3"}};
                        std::vector<Vec3> data;
                        if (name == "POSITION") {
                            auto [lo, hi] = bounds_of(simplified->positions);
                            accessor["min"] = std::move(lo);
                            accessor["max"] = std::move(hi);
                            data = simplified->positions;
                        } else {
                            data = normals_after_quadric(simplified->positions, simplified->indices);
                        }
                        auto added = append_accessor(glb, data.data(), data.size() * 12, std::move(accessor));
                        if (!added) return added.take_error();
                        new_accessor = *added;
                    } else {
                        // Texture coordinates, colours and the like are copied from the nearest
                        // welded vertex, not interpolated, so their bytes and format carry over
                        // unchanged.
                        auto source = attribute_source(*source_index, accessors, glb.json, glb.bin);
                        if (!source) return source.take_error();
                        const std::vector<uint8_t> data = gather(*source, inputs_for_new_vertices());
                        auto added = append_accessor(glb, data.data(), data.size(),
                                                     attribute_accessor(*source, simplified->positions.size()));
                        if (!added) return added.take_error();
                        new_accessor = *added;
                    }
                    target_primitive["attributes"][name] = new_accessor;
                }
            }

            // Polled once the primitive is complete, so cancelling never leaves one half
            // rewritten. Primitives skipped by `continue` do not get here.
            if (progress.is_cancelled()) {
                // The appended data has made the binary chunk longer, so the declared buffer
                // length has to be updated on this exit as well as on the normal one.
                set_first_buffer_length(glb);
                return totals;
            }
        }
    }

    set_first_buffer_length(glb);
    progress.log(simplify_log::complete(totals.original_triangles, totals.simplified_triangles));
    return totals;
}

}  // namespace quelt_optimizer
