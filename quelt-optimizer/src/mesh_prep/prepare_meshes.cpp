// Welding and smoothing applied to the primitives of a document.
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "accessors/accessors.hpp"
#include "accessors/append_accessor.hpp"
#include "accessors/primitive_label.hpp"
#include "glb/json_members.hpp"
#include "mesh_prep/mesh_prep.hpp"

namespace quelt_optimizer {
namespace {

// Rewrites triangle-list primitives with duplicate vertices merged and, when asked, normals
// recomputed by angle. Primitives are first read into packed copies, then welded or smoothed
// there, and nothing in the document is touched until that has succeeded for the whole run.
// Through these steps `sources` ties a new vertex to the read vertex whose bytes it takes, and
// `indices` refers to the new vertices. Writing then gathers the data through `sources` and
// appends it either to the document's own arrays or to empty ones that replace them. A primitive
// that cannot be handled is left alone, and its presence rules out the replacement.
constexpr uint32_t kUnused = ~0u;

// One attribute's elements, packed without stride or padding.
struct Attribute {
    std::string name;
    Json accessor;  // the original accessor, for its type members
    // Bytes per element in `data`, so vertex v starts at v * element_size.
    size_t element_size = 0;
    std::vector<uint8_t> data;
};

// A primitive as read, and what it becomes.
struct PreparedPrimitive {
    // Position in the document's meshes, kept so that the result can be written back to the same
    // primitive.
    size_t mesh = 0, primitive = 0;
    std::vector<Attribute> attributes;
    // The count as read. Welding and smoothing leave it alone; the new count is `sources.size()`.
    size_t vertex_count = 0;
    std::vector<uint32_t> sources;  // the read vertex behind each new vertex
    // Numbers read vertices until `weld` runs, and entries of `sources` afterwards.
    std::vector<uint32_t> indices;
    // Runs parallel to `sources`, one normal per new vertex. While unset, the read NORMAL is
    // written like the other attributes.
    std::optional<std::vector<std::array<float, 3>>> normals;  // replaces NORMAL
};

// `read_primitive` turns away accessors that fail this test, which is why later code can
// dereference `componentType` and take `type` as a string without checking again.
bool has_type_members(const Json& accessor) {
    const Json* type = member(accessor, "type");
    return type != nullptr && type->is_string() && index_member(accessor, "componentType").has_value();
}

// Reads a triangle-list primitive, or answers nothing when it is not one this
// can rewrite losslessly (other modes, morph targets, sparse or ill-typed
// accessors, attributes of different lengths, indices out of range).
Result<std::optional<PreparedPrimitive>> read_primitive(const GlbData& glb, size_t mesh, size_t index,
                                                        const Json& prim) {
    // The document is const here, so the key has to exist already; `prepare_meshes` checks that
    // before calling.
    const Json& accessors = glb.json["accessors"];
    if (!prim.is_object() || index_member(prim, "mode").value_or(4) != 4 || prim.contains("targets")) {
        return std::optional<PreparedPrimitive>();
    }
    const Json* attributes = member(prim, "attributes");
    if (attributes == nullptr || !attributes->is_object() || !attributes->contains("POSITION")) {
        return std::optional<PreparedPrimitive>();
    }
    PreparedPrimitive out;
    out.mesh = mesh;
    out.primitive = index;
    bool first = true;
    for (const auto& [name, value] : attributes->items()) {
        auto accessor_index = index_value(value);
        if (!accessor_index || *accessor_index >= accessors.size()) return std::optional<PreparedPrimitive>();
        const Json& accessor = accessors[static_cast<size_t>(*accessor_index)];
        if (!has_type_members(accessor) || accessor.contains("sparse")) return std::optional<PreparedPrimitive>();
        auto raw = read_accessor_raw(*accessor_index, accessors, glb.json, glb.bin);
        // Data that cannot be read is an error and ends the whole run, while an unsupported layout
        // answers nothing and just leaves this primitive as it is.
        if (!raw) return Error(primitive_label(mesh, index) + name, raw.take_error());
        const uint64_t count = index_member(accessor, "count").value_or(0);
        if (first) out.vertex_count = static_cast<size_t>(count);
        // The first attribute sets the vertex count and the others must match it. The upper limit
        // keeps vertex numbers below `kUnused`, which marks an empty slot.
        if (count != out.vertex_count || count >= kUnused) return std::optional<PreparedPrimitive>();
        first = false;
        Attribute a;
        a.name = name;
        a.accessor = accessor;
        a.element_size = static_cast<size_t>(
            component_size(accessor["type"].get<std::string>(), *index_member(accessor, "componentType")));
        // The spacing is derived from the bytes returned: 48 bytes for 4 elements give 12, exactly
        // a float VEC3. If it came out as 16, the loop below would copy the first 12 bytes of each
        // 16. A count of 0 is kept out of the division.
        const size_t stride = count == 0 ? 0 : raw->size() / count;
        if (count > 0 && stride < a.element_size) return std::optional<PreparedPrimitive>();
        a.data.resize(out.vertex_count * a.element_size);
        for (size_t v = 0; v < out.vertex_count; ++v) {
            std::memcpy(a.data.data() + v * a.element_size, raw->data() + v * stride, a.element_size);
        }
        out.attributes.push_back(std::move(a));
    }
    // POSITION first, then the rest by name: the order new data is laid out.
    std::stable_partition(out.attributes.begin(), out.attributes.end(),
                          [](const Attribute& a) { return a.name == "POSITION"; });

    if (auto indices = index_member(prim, "indices")) {
        if (*indices >= accessors.size() || accessors[static_cast<size_t>(*indices)].contains("sparse")) {
            return std::optional<PreparedPrimitive>();
        }
        auto read = read_indices(*indices, accessors, glb.json, glb.bin);
        if (!read) return Error(primitive_label(mesh, index) + "indices", read.take_error());
        // Fewer or more indices than the accessor declares means the list was not read as stated,
        // so the primitive is left alone.
        if (read->size() != index_member(accessors[static_cast<size_t>(*indices)], "count").value_or(0)) {
            return std::optional<PreparedPrimitive>();
        }
        out.indices = std::move(*read);
    } else {
        // Without indices the vertices are used in order, so 6 vertices become 0 to 5 and the
        // later steps need no separate case.
        out.indices.resize(out.vertex_count);
        for (size_t v = 0; v < out.vertex_count; ++v) out.indices[v] = static_cast<uint32_t>(v);
    }
    // A primitive with no triangles has nothing to weld or smooth; the weld
    // would also have no vertex to map the unused ones to.
    if (out.indices.empty() || out.indices.size() % 3 != 0) return std::optional<PreparedPrimitive>();
    // `weld` uses these numbers to look up its remap table, so one past the end would read outside
    // it.
    for (uint32_t i : out.indices) {
        if (i >= out.vertex_count) return std::optional<PreparedPrimitive>();
    }
    return std::optional<PreparedPrimitive>(std::move(out));
}

// Merges the vertices whose attributes (NORMAL left out when asked) are all
// bitwise equal; fills `sources` and rewrites `indices`.
void weld(PreparedPrimitive& prim, bool ignore_normal) {
    // A merge needs equality in every stream given here. POSITION is among them, since
    // `read_primitive` requires it, so the list is never empty.
    std::vector<meshopt_Stream> streams;
    for (const Attribute& a : prim.attributes) {
        if (ignore_normal && a.name == "NORMAL") continue;
        streams.push_back({a.data.data(), a.element_size, a.element_size});
    }
    std::vector<uint32_t> remap(prim.vertex_count);
    size_t unique = 0;
    if (prim.vertex_count > 0 && !prim.indices.empty()) {
        // Numbers the distinct vertices in the order the indices first reach them and leaves
        // unreferenced ones at ~0u. If vertex 2 equals vertex 0, indices 0 1 3 2 3 1 give the
        // remap 0 1 0 2 and 3 unique vertices.
        unique = meshopt_generateVertexRemapMulti(remap.data(), prim.indices.data(), prim.indices.size(),
                                                  prim.vertex_count, streams.data(), streams.size());
    }
    prim.sources.assign(unique, kUnused);
    // The lowest-numbered read vertex of a merged set becomes its source, so the remap 0 1 0 2
    // gives sources 0 1 3. Unreferenced vertices are skipped and so drop out of the result.
    for (size_t v = 0; v < prim.vertex_count; ++v) {
        if (remap[v] != kUnused && prim.sources[remap[v]] == kUnused) prim.sources[remap[v]] = static_cast<uint32_t>(v);
    }
    // Each index names a referenced vertex, so its remap entry is a real number and not the
    // marker. In the example the indices become 0 1 2 0 2 1.
    for (uint32_t& i : prim.indices) i = remap[i];
}

// Call this only after `smoothable` has accepted the primitive: the code relies on three
// components and on a boolean `normalized`. On failure the primitive has already been welded in
// place, so the caller must discard it.
Result<void> smooth(PreparedPrimitive& prim, float max_angle) {
    // Old normals are ignored here because they are about to be replaced; vertices that differ in
    // nothing else would otherwise stay apart.
    weld(prim, true);
    // `read_primitive` moves POSITION to the front.
    const Attribute& position = prim.attributes.front();
    const uint64_t component_type = *index_member(position.accessor, "componentType");
    const size_t width = static_cast<size_t>(component_bytes(component_type));
    const bool normalized = position.accessor.value("normalized", false);
    std::vector<float> positions(3 * prim.sources.size());
    for (size_t v = 0; v < prim.sources.size(); ++v) {
        const uint8_t* element = position.data.data() + size_t{prim.sources[v]} * position.element_size;
        if (component_type == kFloat) {
            std::memcpy(&positions[3 * v], element, 12);
        } else {
            // Quantized positions keep their stored bytes; only the normals
            // are found from what they stand for.
            for (size_t k = 0; k < 3; ++k) positions[3 * v + k] = component_value(element + k * width, component_type, normalized);
        }
    }
    // Splits a welded vertex again where its corners fall into different smoothing groups. A cube
    // of 8 vertices with positions alone and a limit of 30 degrees has 90-degree edges, so each
    // vertex splits into 3 and 24 come back. Positions are matched by their bytes inside, so a
    // seam in another attribute does not harden an edge.
    auto smoothed = smooth_normals(positions.data(), prim.sources.size(), prim.indices.data(), prim.indices.size(),
                                   max_angle);
    if (!smoothed) return smoothed.take_error();
    // The returned sources number the welded vertices, so they are translated back to read
    // vertices. With welded sources 0 1 3, a returned 2 becomes 3. This has to happen before
    // `prim.sources` is overwritten.
    for (uint32_t& s : smoothed->sources) s = prim.sources[s];
    prim.sources = std::move(smoothed->sources);
    prim.indices = std::move(smoothed->indices);
    prim.normals = std::move(smoothed->normals);
    return {};
}

// Float positions, or the integer ones that quantized models store.
bool smoothable(const PreparedPrimitive& prim) {
    const Json& a = prim.attributes.front().accessor;
    const auto type = index_member(a, "componentType");
    const Json* normalized = member(a, "normalized");
    // Refusing here sends the primitive to plain welding, and spares `smooth` a value it could not
    // convert to a boolean.
    if (normalized != nullptr && !normalized->is_boolean()) return false;
    const bool is_normalized = normalized != nullptr && normalized->get<bool>();
    if (type == kFloat) return a["type"] == "VEC3" && !is_normalized;
    return a["type"] == "VEC3" && (type == kByte || type == kUnsignedByte || type == kShort || type == kUnsignedShort);
}

// The document holds nothing but mesh data in one embedded buffer, so the
// accessors and views of the primitives are all the binary chunk serves.
bool mesh_data_only(const Json& doc) {
    // A list of accepted keys, so an unfamiliar one counts as a possible user of the binary data.
    // Animations, skins and images, for example, refer to accessors or buffer views that a compact
    // rewrite would drop.
    static const char* const kKeys[] = {"accessors", "asset", "bufferViews", "buffers", "extras",
                                        "materials", "meshes", "nodes", "scene", "scenes"};
    for (const auto& item : doc.items()) {
        const std::string& key = item.key();
        if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; }) ==
            std::end(kKeys)) {
            return false;
        }
    }
    const Json* buffers = member(doc, "buffers");
    return buffers != nullptr && buffers->is_array() && buffers->size() == 1 && !(*buffers)[0].contains("uri");
}

// min and max of every component, as glTF wants them for the elements written.
void set_bounds(Json& accessor, const Attribute& a, const std::vector<uint32_t>& sources) {
    const uint64_t type = *index_member(a.accessor, "componentType");
    const size_t size = static_cast<size_t>(component_bytes(type));
    const size_t components = a.element_size / size;
    // The starting values lie beyond what a finite component can hold, so the first one seen
    // replaces them.
    std::vector<double> lo(components, type == kFloat ? 3.4028235e38 : 1e300);
    std::vector<double> hi(components, type == kFloat ? -3.4028235e38 : -1e300);
    // Goes over the chosen vertices alone, so values of dropped vertices do not widen the bounds.
    for (uint32_t s : sources) {
        const uint8_t* e = a.data.data() + size_t{s} * a.element_size;
        for (size_t k = 0; k < components; ++k) {
            const uint8_t* p = e + k * size;
            double v = 0;
            switch (type) {
                case kByte: v = static_cast<int8_t>(*p); break;
                case kUnsignedByte: v = *p; break;
                case kShort: { int16_t x; std::memcpy(&x, p, 2); v = x; break; }
                case kUnsignedShort: { uint16_t x; std::memcpy(&x, p, 2); v = x; break; }
                // The `continue` moves on to the next component, so infinities and NaN never reach
                // the bounds.
                case kFloat: { float x; std::memcpy(&x, p, 4); if (!std::isfinite(x)) continue; v = x; break; }
                default: { uint32_t x; std::memcpy(&x, p, 4); v = x; break; }
            }
            lo[k] = std::min(lo[k], v);
            hi[k] = std::max(hi[k], v);
        }
    }
    Json min = Json::array(), max = Json::array();
    for (size_t k = 0; k < components; ++k) {
        // Float bounds are written as they are, since widening a float to double is exact; integer
        // types get JSON integers.
        if (type == kFloat) {
            min.push_back(lo[k]);
            max.push_back(hi[k]);
        } else if (type == kByte || type == kShort) {
            min.push_back(static_cast<int64_t>(lo[k]));
            max.push_back(static_cast<int64_t>(hi[k]));
        } else {
            min.push_back(static_cast<uint64_t>(std::max(lo[k], 0.0)));
            max.push_back(static_cast<uint64_t>(std::max(hi[k], 0.0)));
        }
    }
    accessor["min"] = std::move(min);
    accessor["max"] = std::move(max);
}

// Where new data goes: the document's own arrays, or fresh ones that replace
// them when the document is rewritten compactly.
struct Output {
    Json accessors = Json::array();
    Json views = Json::array();
    std::vector<uint8_t> bin;

    // The result is stored in the primitive as its accessor number, so entries already in
    // `accessors` must keep their places. A stride of 0 stands for packed data.
    uint64_t add(const uint8_t* data, size_t size, size_t stride, Json accessor) {
        return append_accessor(views, accessors, bin, data, size, std::move(accessor), stride);
    }
};

// Element data gathered from the chosen vertices; elements whose size is not
// a multiple of 4 are padded, as vertex strides must be.
void write_primitive(Output& out, const PreparedPrimitive& prim, Json& json_prim) {
    const uint64_t count = prim.sources.size();
    Json& attributes = json_prim["attributes"];
    for (const Attribute& a : prim.attributes) {
        if (prim.normals && a.name == "NORMAL") continue;
        // Rounds up to a multiple of 4: a VEC3 of 16-bit integers goes from 6 bytes to 8, while 12
        // stays 12. The padding bytes are zero.
        const size_t stride = (a.element_size + 3) / 4 * 4;
        std::vector<uint8_t> data(count * stride, 0);
        for (size_t v = 0; v < count; ++v) {
            std::memcpy(data.data() + v * stride, a.data.data() + size_t{prim.sources[v]} * a.element_size,
                        a.element_size);
        }
        Json accessor = a.accessor;
        // Removes what described the old data and its place. Other members, such as `normalized`,
        // carry over because the element bytes are unchanged.
        for (const char* key : {"bufferView", "byteOffset", "count", "min", "max"}) accessor.erase(key);
        accessor["count"] = count;
        // glTF requires bounds on POSITION; other attributes get them again if they had either
        // one.
        if (a.name == "POSITION" || a.accessor.contains("min") || a.accessor.contains("max")) {
            set_bounds(accessor, a, prim.sources);
        }
        attributes[a.name] = out.add(data.data(), data.size(), stride == a.element_size ? 0 : stride, accessor);
    }
    if (prim.normals) {
        Json accessor = {{"componentType", kFloat}, {"count", count}, {"type", "VEC3"}};
        attributes["NORMAL"] = out.add(reinterpret_cast<const uint8_t*>(prim.normals->data()), 12 * count, 0, accessor);
    }
    // Indices are written as 32-bit whatever type they were read from.
    Json accessor = {{"componentType", kUnsignedInt}, {"count", static_cast<uint64_t>(prim.indices.size())}, {"type", "SCALAR"}};
    json_prim["indices"] = out.add(reinterpret_cast<const uint8_t*>(prim.indices.data()), 4 * prim.indices.size(), 0,
                                   accessor);
}

}  // namespace

Result<MeshPrepStats> prepare_meshes(GlbData& glb, const ImportOptions& options) {
    MeshPrepStats stats;
    const bool smoothing = options.smooth_normals_degrees.has_value();
    if (!options.weld && !smoothing) return stats;
    const Json* accessors = member(glb.json, "accessors");
    const Json* meshes = member(glb.json, "meshes");
    if (accessors == nullptr || !accessors->is_array() || meshes == nullptr || !meshes->is_array()) return stats;

    // Everything is computed before the document changes, so a failure leaves
    // it as it was.
    std::vector<PreparedPrimitive> prepared;
    // Turns false when a primitive is skipped, because it still refers to the old accessors by
    // number and they must then survive.
    bool every_primitive = true;
    size_t unchanged = 0;  // already welded: rewriting them would only copy data
    for (size_t m = 0; m < meshes->size(); ++m) {
        const Json* prims = member((*meshes)[m], "primitives");
        if (prims == nullptr || !prims->is_array()) continue;
        for (size_t p = 0; p < prims->size(); ++p) {
            auto read = read_primitive(glb, m, p, (*prims)[p]);
            if (!read) return read.take_error();
            if (!*read) {
                every_primitive = false;
                continue;
            }
            PreparedPrimitive& prim = **read;
            const bool has_normals = std::any_of(prim.attributes.begin(), prim.attributes.end(),
                                                 [](const Attribute& a) { return a.name == "NORMAL"; });
            // A primitive passed over here is not welded either and does not enter the statistics.
            if (options.smooth_only_missing_normals && has_normals) {
                every_primitive = false;
                continue;
            }
            stats.vertices_before += prim.vertex_count;
            // When smoothing is asked for but the positions do not suit it, the primitive is
            // welded with its normals compared as well.
            if (smoothing && smoothable(prim)) {
                if (auto done = smooth(prim, *options.smooth_normals_degrees); !done) {
                    return Error(primitive_label(m, p) + done.error().message());
                }
            } else {
                // A primitive without indices gains an index accessor, so it counts as changed
                // even if no vertices merged.
                const bool indexed = (*meshes)[m]["primitives"][p].contains("indices");
                weld(prim, false);
                // Sources 0, 1, 2 and so on up to the full count mean that nothing was merged,
                // dropped or renumbered. Three distinct vertices indexed 1 0 2 give sources 1 0 2
                // and count as changed.
                bool same = indexed && prim.sources.size() == prim.vertex_count;
                for (size_t v = 0; same && v < prim.sources.size(); ++v) same = prim.sources[v] == v;
                unchanged += same ? 1 : 0;
            }
            stats.vertices_after += prim.sources.size();
            ++stats.primitives;
            prepared.push_back(std::move(prim));
        }
    }
    // Also true when nothing was prepared, as both are 0. A single changed primitive is enough for
    // all the prepared ones to be written, which the compact form depends on.
    if (prepared.size() == unchanged) return stats;

    const bool compact = every_primitive && mesh_data_only(glb.json);
    Output out;
    // Appending to the existing arrays keeps old accessor numbers and byte offsets valid for
    // whatever still uses them; the replaced data stays in the buffer. Moving the binary out is
    // fine because the prepared primitives hold their own copies.
    if (!compact) {
        out.accessors = std::move(glb.json["accessors"]);
        out.views = glb.json.contains("bufferViews") && glb.json["bufferViews"].is_array()
                        ? std::move(glb.json["bufferViews"])
                        : Json::array();
        out.bin = std::move(glb.bin);
    }
    for (const PreparedPrimitive& prim : prepared) {
        write_primitive(out, prim, glb.json["meshes"][prim.mesh]["primitives"][prim.primitive]);
    }
    while (out.bin.size() % 4 != 0) out.bin.push_back(0);
    glb.json["accessors"] = std::move(out.accessors);
    glb.json["bufferViews"] = std::move(out.views);
    glb.bin = std::move(out.bin);
    // Can apply only when appending, since the compact form requires exactly one buffer. The new
    // views need a buffer entry to refer to.
    if (!glb.json.contains("buffers") || !glb.json["buffers"].is_array() || glb.json["buffers"].empty()) {
        glb.json["buffers"] = Json::array({Json::object()});
    }
    // Comes last, once the final binary data is in place and a first buffer is known to exist.
    set_first_buffer_length(glb);
    return stats;
}

}  // namespace quelt_optimizer
