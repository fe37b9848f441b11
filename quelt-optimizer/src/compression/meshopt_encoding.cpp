/*
 * Rewrites a document's accessors as quantized, meshopt-compressed buffer views. Accessor roles
 * decide the storage: positions go onto one grid shared by the document, normals, tangents,
 * colours and texture coordinates get smaller types where their values allow it, and the rest keep
 * their bytes. Each accessor becomes a stream that is first held uncompressed, so that vertices
 * can be merged and triangles reordered across all streams of a primitive before anything is
 * encoded. Then the old views are dropped, the compressed ones are appended, and the nodes take
 * over the grid's scale and offset. Errors are returned before the document is first changed.
 */
#include "compression/meshopt_encoding.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "accessors/accessors.hpp"
#include "accessors/append_accessor.hpp"
#include "accessors/chunk_layout.hpp"
#include "compression/known_extensions.hpp"
#include "compression/mesh_accessors.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

// Eight bits fit the four signed bytes per vector that the octahedral stream writes; more would
// need a wider stride and another component type.
constexpr int kNormalBits = 8;
constexpr int kTexcoordBits = 12;
// The glTF view targets for vertex data and for indices.
constexpr uint64_t kArrayBuffer = 34962;
constexpr uint64_t kElementArrayBuffer = 34963;

// One accessor's new data before the codec: `count` elements `stride` apart.
struct Stream {
    uint64_t accessor = 0;
    // Holds `count` times `stride` bytes, with any padding inside an element set to zero.
    std::vector<uint8_t> data;
    size_t count = 0;
    size_t stride = 0;
    const char* mode = "ATTRIBUTES";
    const char* filter = "NONE";
    Json fields = Json::object();  // accessor members that change
    std::vector<const char*> erased;  // accessor members that go
};

// Rounds up to a multiple of four, as the vertex codec requires of a stride: 6 becomes 8, 12 stays
// 12.
size_t padded(size_t size) { return (size + 3) / 4 * 4; }

// Sparse accessors are left out because their values are not all in the view, and empty ones
// because later steps divide by the count.
bool plain_accessor(const Json& accessor) {
    return accessor.is_object() && accessor.contains("bufferView") && !accessor.contains("sparse") &&
           index_member(accessor, "count").value_or(0) > 0;
}

// A missing type compares as null and so matches no name. The `normalized` member must be absent
// or false; any other value disqualifies the accessor.
bool float_vectors(const Json& accessor, const char* type) {
    const Json* normalized = member(accessor, "normalized");
    return index_member(accessor, "componentType") == kFloat && accessor.value("type", Json()) == type &&
           (normalized == nullptr || (normalized->is_boolean() && !normalized->get<bool>()));
}

// The element bytes as they are, each at a stride of a multiple of four.
Result<Stream> raw_stream(uint64_t index, const Json& document, const std::vector<uint8_t>& bin) {
    // The accessor must hold at least one element, since the source stride is found by dividing by
    // the count; callers make sure with `plain_accessor`.
    const Json& accessor = document["accessors"][static_cast<size_t>(index)];
    const uint64_t type = index_member(accessor, "componentType").value_or(kFloat);
    const size_t element = type_components(accessor) * static_cast<size_t>(component_bytes(type));
    Stream s;
    s.accessor = index;
    s.count = static_cast<size_t>(index_member(accessor, "count").value_or(0));
    s.stride = padded(element);
    // An unknown type gives an element size of 0, and the vertex codec takes strides up to 256
    // bytes. The caller then leaves the accessor as it was.
    if (element == 0 || s.stride > 256) return Error("Accessor " + std::to_string(index) + " has no element size the codec takes");
    auto raw = read_accessor_raw(index, document["accessors"], document, bin);
    if (!raw) return raw.take_error();
    // Elements the data does not back (a stride of 0) stay zero, as the
    // readers read them.
    const size_t source_stride = raw->size() / s.count;
    s.data.assign(s.count * s.stride, 0);
    // Takes the smaller of the two sizes, so neither the source element nor the target is overrun.
    // A vector of three bytes fills the first three of a 4-byte slot and the fourth stays zero,
    // which also keeps equal vertices equal byte for byte.
    const size_t copied = std::min(element, source_stride);
    for (size_t v = 0; v < s.count && copied > 0; ++v) {
        std::memcpy(s.data.data() + v * s.stride, raw->data() + v * source_stride, copied);
    }
    return s;
}

// Unit vectors (with a fourth component kept as it is, the tangent's sign).
Stream octahedral_stream(uint64_t index, const std::vector<float>& values, size_t components) {
    Stream s;
    s.accessor = index;
    // `components` is 3 for normals and 4 for tangents, and the caller has checked it against the
    // accessor's type.
    s.count = values.size() / components;
    s.stride = 4;
    s.filter = "OCTAHEDRAL";
    std::vector<float> vectors(4 * s.count, 0.0f);
    for (size_t v = 0; v < s.count; ++v) {
        float x = values[v * components], y = values[v * components + 1], z = values[v * components + 2];
        const float length = std::sqrt(x * x + y * y + z * z);
        // The negated comparison catches NaN as well as zero length. Such a vector has no
        // direction to keep and becomes +Z, so the division below never sees it.
        if (!(length > 0.0f) || !std::isfinite(length)) {
            x = 0.0f, y = 0.0f, z = 1.0f;
        } else {
            x /= length, y /= length, z /= length;
        }
        // Normals get 0 here; the encoder expects four floats per vector whatever the source had.
        const float w = components == 4 && std::isfinite(values[v * 4 + 3]) ? std::clamp(values[v * 4 + 3], -1.0f, 1.0f) : 0.0f;
        vectors[4 * v] = x, vectors[4 * v + 1] = y, vectors[4 * v + 2] = z, vectors[4 * v + 3] = w;
    }
    s.data.assign(4 * s.count, 0);
    meshopt_encodeFilterOct(s.data.data(), s.count, 4, kNormalBits, vectors.data());
    // The accessor's type stays as it is, so a normal is still a VEC3, now with one unused byte
    // per element. The bounds go because they were given for the float values.
    s.fields = {{"componentType", kByte}, {"normalized", true}};
    s.erased = {"min", "max"};
    return s;
}

// Values in [0, 1] as normalized shorts on a grid of `bits`, whose step the
// codec then finds in the low bits.
Stream unit_short_stream(uint64_t index, const std::vector<float>& values, size_t components, int bits) {
    Stream s;
    s.accessor = index;
    s.count = values.size() / components;
    // Two components take 4 bytes and three take 6, padded to 8.
    s.stride = padded(2 * components);
    s.data.assign(s.count * s.stride, 0);
    // The grid has 2^bits steps over the range and is moved to the top of the 16 bits. With 12
    // bits, 0.5 becomes 2048, shifted by 4 to 32768, which reads back as about 0.50001.
    const float steps = static_cast<float>(1 << bits);
    const int shift = 16 - bits;
    for (size_t v = 0; v < s.count; ++v) {
        for (size_t k = 0; k < components; ++k) {
            const float value = std::clamp(values[v * components + k], 0.0f, 1.0f);
            const auto q = static_cast<uint32_t>(std::lround(value * steps)) << shift;
            // A value of exactly 1 lands one past the largest short (4096 shifted by 4 is 65536),
            // so it is held at 65535, which reads back as 1.
            const auto stored = static_cast<uint16_t>(std::min<uint32_t>(q, 65535));
            std::memcpy(s.data.data() + v * s.stride + 2 * k, &stored, 2);
        }
    }
    s.fields = {{"componentType", kUnsignedShort}, {"normalized", true}};
    s.erased = {"min", "max"};
    return s;
}

// A stored number q stands for origin + step x q on each axis. The step is the same for all three
// axes, so it can go into a node's scale without disturbing its rotation.
struct PositionGrid {
    std::array<double, 3> origin{};
    double step = 1.0;
};

Stream position_stream(uint64_t index, const std::vector<float>& values, const PositionGrid& grid, int bits) {
    Stream s;
    s.accessor = index;
    s.count = values.size() / 3;
    // Three shorts take 6 bytes; the last two bytes of each slot stay zero.
    s.stride = 8;
    s.data.assign(s.count * 8, 0);
    const double top = static_cast<double>((1 << bits) - 1);
    std::array<uint16_t, 3> lo = {65535, 65535, 65535}, hi = {0, 0, 0};
    for (size_t v = 0; v < s.count; ++v) {
        for (size_t k = 0; k < 3; ++k) {
            // With an origin of -1 and a step of 0.5, the coordinate 0.5 becomes 3. The clamp
            // holds values that the rounding of origin and step to float would push just outside
            // the grid.
            const double q = std::clamp(std::round((values[3 * v + k] - grid.origin[k]) / grid.step), 0.0, top);
            const auto stored = static_cast<uint16_t>(q);
            lo[k] = std::min(lo[k], stored);
            hi[k] = std::max(hi[k], stored);
            std::memcpy(s.data.data() + v * 8 + 2 * k, &stored, 2);
        }
    }
    // The bounds are in grid units, as the accessor now holds them. They are collected while
    // quantizing, so they match the stored integers exactly.
    s.fields = {{"componentType", kUnsignedShort},
                {"min", Json::array({lo[0], lo[1], lo[2]})},
                {"max", Json::array({hi[0], hi[1], hi[2]})}};
    // The shorts must be read as whole numbers; a reader that normalized them would divide by
    // 65535 and the nodes' scale would no longer fit.
    s.erased = {"normalized"};
    return s;
}

Result<Stream> index_stream(uint64_t index, const Json& document, const std::vector<uint8_t>& bin, bool triangles) {
    auto indices = read_indices(index, document["accessors"], document, bin);
    if (!indices) return indices.take_error();
    Stream s;
    s.accessor = index;
    s.count = indices->size();
    if (s.count == 0) return Error("Accessor " + std::to_string(index) + " holds no index");
    const uint32_t largest = *std::max_element(indices->begin(), indices->end());
    // The largest index decides the width, not the source type: 65535 still fits two bytes, 65536
    // needs four.
    s.stride = largest < 65536 ? 2 : 4;
    // The triangle codec works on whole triangles, so a list with a loose index at its end goes
    // through the sequence codec instead.
    s.mode = triangles && s.count % 3 == 0 ? "TRIANGLES" : "INDICES";
    s.data.assign(s.count * s.stride, 0);
    for (size_t i = 0; i < s.count; ++i) {
        if (s.stride == 2) {
            const auto v = static_cast<uint16_t>((*indices)[i]);
            std::memcpy(s.data.data() + 2 * i, &v, 2);
        } else {
            std::memcpy(s.data.data() + 4 * i, &(*indices)[i], 4);
        }
    }
    s.fields = {{"componentType", s.stride == 2 ? kUnsignedShort : kUnsignedInt}};
    return s;
}

// Picks the codec by the stream's mode and returns the encoded bytes. The stream itself is not
// changed, so its count and stride still describe the decoded data afterwards.
std::vector<uint8_t> compressed(const Stream& s) {
    // The index codec's second version (which the extension names) codes
    // repeated vertices better; the setting is global to the library, so it
    // is made once, before any encoder runs.
    static std::once_flag index_version;
    std::call_once(index_version, [] { meshopt_encodeIndexVersion(1); });
    std::vector<uint8_t> out;
    const std::string mode = s.mode;
    if (mode == "ATTRIBUTES") {
        // The buffer is made as large as the worst case, then cut to the size the encoder reports.
        out.resize(meshopt_encodeVertexBufferBound(s.count, s.stride));
        out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), s.data.data(), s.count, s.stride));
        return out;
    }
    // The index encoders are given 32-bit indices, so two-byte ones are widened first.
    std::vector<uint32_t> indices(s.count);
    for (size_t i = 0; i < s.count; ++i) {
        if (s.stride == 2) {
            uint16_t v;
            std::memcpy(&v, s.data.data() + 2 * i, 2);
            indices[i] = v;
        } else {
            std::memcpy(&indices[i], s.data.data() + 4 * i, 4);
        }
    }
    // The addition is done in `size_t`, so that the largest 32-bit index does not wrap round to a
    // vertex count of 0.
    const size_t vertices = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end()) + size_t{1};
    if (mode == "TRIANGLES") {
        out.resize(meshopt_encodeIndexBufferBound(s.count, vertices));
        out.resize(meshopt_encodeIndexBuffer(out.data(), out.size(), indices.data(), s.count));
    } else {
        out.resize(meshopt_encodeIndexSequenceBound(s.count, vertices));
        out.resize(meshopt_encodeIndexSequence(out.data(), out.size(), indices.data(), s.count));
    }
    return out;
}

// A node's transform followed by the grid's: world = M x (origin + step x q).
bool carries_grid(const Json& node) {
    if (!node.is_object()) return false;
    // Children would inherit the grid's scale and offset, so a node with any cannot take them.
    if (const Json* children = member(node, "children"); children != nullptr && !(children->is_array() && children->empty())) {
        return false;
    }
    // glTF ignores the transform of a node whose mesh is skinned, so a grid put there would have
    // no effect.
    if (node.contains("skin")) return false;
    // A matrix is judged alone, since `apply_grid` also looks at it first and then ignores the
    // separate members.
    if (const Json* matrix = member(node, "matrix")) {
        if (!matrix->is_array() || matrix->size() != 16) return false;
        return std::all_of(matrix->begin(), matrix->end(), [](const Json& x) { return x.is_number(); });
    }
    for (const auto& [key, size] : {std::pair<const char*, size_t>{"translation", 3}, {"rotation", 4}, {"scale", 3}}) {
        const Json* value = member(node, key);
        // Members that are absent have their glTF defaults, so a node with no transform at all can
        // carry the grid.
        if (value == nullptr) continue;
        if (!value->is_array() || value->size() != size) return false;
        if (!std::all_of(value->begin(), value->end(), [](const Json& x) { return x.is_number(); })) return false;
    }
    return true;
}

// Multiplies the grid onto the right of the node's transform. The node must have passed
// `carries_grid`, because sizes and number types are not checked again here, and it must be
// applied once per node, as a second call would scale again.
void apply_grid(Json& node, const PositionGrid& grid) {
    const double s = grid.step;
    const auto& t = grid.origin;
    if (node.contains("matrix")) {
        std::array<double, 16> m{};
        for (size_t i = 0; i < 16; ++i) m[i] = node["matrix"][i].get<double>();
        std::array<double, 16> out = m;
        for (size_t r = 0; r < 4; ++r) {
            // Matrices are stored column by column. The first three columns are scaled by the
            // step, and the last becomes the matrix applied to the grid's origin.
            for (size_t c = 0; c < 3; ++c) out[4 * c + r] = m[4 * c + r] * s;
            out[12 + r] = m[r] * t[0] + m[4 + r] * t[1] + m[8 + r] * t[2] + m[12 + r];
        }
        node["matrix"] = out;
        return;
    }
    std::array<double, 3> translation{0, 0, 0}, scale{1, 1, 1};
    std::array<double, 4> q{0, 0, 0, 1};
    if (node.contains("translation")) for (size_t i = 0; i < 3; ++i) translation[i] = node["translation"][i].get<double>();
    if (node.contains("scale")) for (size_t i = 0; i < 3; ++i) scale[i] = node["scale"][i].get<double>();
    if (node.contains("rotation")) for (size_t i = 0; i < 4; ++i) q[i] = node["rotation"][i].get<double>();
    // R x (S x origin), the quaternion rotating the scaled vector.
    const std::array<double, 3> v = {scale[0] * t[0], scale[1] * t[1], scale[2] * t[2]};
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // First the cross product of the quaternion's vector part with v, then that vector part with
    // the result; the rotated vector is v + 2(w u + uu). For v = (2, 0, 0) and a quarter turn
    // about Z, u is (0, 1.41, 0) and uu is (-1, 0, 0), which adds (0, 2, 0) to the translation.
    const std::array<double, 3> u = {y * v[2] - z * v[1], z * v[0] - x * v[2], x * v[1] - y * v[0]};
    const std::array<double, 3> uu = {y * u[2] - z * u[1], z * u[0] - x * u[2], x * u[1] - y * u[0]};
    for (size_t i = 0; i < 3; ++i) translation[i] += v[i] + 2.0 * (w * u[i] + uu[i]);
    // The rotation is not written, since a uniform step does not change it. Translation and scale
    // are written even where the node had neither.
    node["translation"] = translation;
    node["scale"] = std::array<double, 3>{scale[0] * s, scale[1] * s, scale[2] * s};
}

// min and max of every component of a stream's elements, as stored.
void set_bounds(Stream& s, uint64_t type, size_t components) {
    const size_t width = static_cast<size_t>(component_bytes(type));
    Json lo = Json::array(), hi = Json::array();
    for (size_t k = 0; k < components; ++k) {
        // The range starts inside out, so it is still so after the loop if no finite value was
        // found, and the test below can tell.
        double a = HUGE_VAL, b = -HUGE_VAL;
        for (size_t i = 0; i < s.count; ++i) {
            // Read without normalizing, because the bounds must be the numbers as stored.
            const double x = component_value(s.data.data() + i * s.stride + k * width, type, false);
            if (!std::isfinite(x)) continue;
            a = std::min(a, x), b = std::max(b, x);
        }
        if (!(a <= b)) a = b = 0;  // no element, or none finite
        // Integer types hold what they can hold; any other type was read as
        // floats, as the readers take it.
        if (type == kByte || type == kShort) {
            lo.push_back(static_cast<int64_t>(a)), hi.push_back(static_cast<int64_t>(b));
        } else if (type == kUnsignedByte || type == kUnsignedShort || type == kUnsignedInt) {
            lo.push_back(static_cast<uint64_t>(a)), hi.push_back(static_cast<uint64_t>(b));
        } else {
            lo.push_back(a), hi.push_back(b);
        }
    }
    s.fields["min"] = std::move(lo);
    s.fields["max"] = std::move(hi);
}

// Triangle lists as the codecs compress them best. Vertices whose stored
// bytes came out equal in every attribute are one vertex now (quantization
// often makes them so: a normal of -0 and of 0, two colours a step apart),
// vertices no triangle uses go, the triangles are ordered for the vertex
// cache and the vertices by first use (both codecs encode differences to
// what came just before). Only primitives whose accessors nothing else reads
// change.
void merge_and_order(const Json& doc, const std::vector<AccessorUse>& uses, std::vector<Stream>& streams) {
    // Maps an accessor to its stream, with -1 for accessors that are kept as they are.
    std::vector<long> stream_of(uses.size(), -1);
    for (size_t i = 0; i < streams.size(); ++i) stream_of[static_cast<size_t>(streams[i].accessor)] = static_cast<long>(i);
    // Gives the stream of an accessor that has exactly one reference in the whole document, and
    // null otherwise. Reordering a shared accessor would scramble its other users.
    auto own_stream = [&](const Json& index) -> Stream* {
        auto a = index_value(index);
        if (!a || *a >= uses.size() || uses[static_cast<size_t>(*a)].references != 1 || stream_of[static_cast<size_t>(*a)] < 0) {
            return nullptr;
        }
        return &streams[static_cast<size_t>(stream_of[static_cast<size_t>(*a)])];
    };
    const Json* meshes = member(doc, "meshes");
    if (meshes == nullptr || !meshes->is_array()) return;
    for (const Json& mesh : *meshes) {
        const Json* primitives = member(mesh, "primitives");
        if (primitives == nullptr || !primitives->is_array()) continue;
        for (const Json& primitive : *primitives) {
            const Json* attributes = member(primitive, "attributes");
            const Json* index = member(primitive, "indices");
            // Morph targets hold one entry per vertex in the old order and are not reordered here,
            // so primitives with them are left alone.
            if (attributes == nullptr || !attributes->is_object() || index == nullptr || primitive.contains("targets")) continue;
            Stream* triangles = own_stream(*index);
            if (triangles == nullptr || std::string(triangles->mode) != "TRIANGLES") continue;
            std::vector<Stream*> vertex_streams;
            for (const auto& item : attributes->items()) vertex_streams.push_back(own_stream(item.value()));
            // All attributes have to move together. If one is shared or has no stream, the
            // primitive keeps its order.
            if (vertex_streams.empty() || std::find(vertex_streams.begin(), vertex_streams.end(), nullptr) != vertex_streams.end()) continue;
            const size_t count = vertex_streams.front()->count;
            // The tables below have one entry per vertex and are applied to every stream, so the
            // streams must be equally long.
            if (std::any_of(vertex_streams.begin(), vertex_streams.end(), [&](const Stream* v) { return v->count != count; })) continue;

            std::vector<uint32_t> indices(triangles->count);
            for (size_t i = 0; i < indices.size(); ++i) {
                if (triangles->stride == 2) {
                    uint16_t v;
                    std::memcpy(&v, triangles->data.data() + 2 * i, 2);
                    indices[i] = v;
                } else {
                    std::memcpy(&indices[i], triangles->data.data() + 4 * i, 4);
                }
            }
            // Indices are used to look up the remap table, so a primitive that points past its
            // vertices is left as it is.
            if (std::any_of(indices.begin(), indices.end(), [&](uint32_t i) { return i >= count; })) continue;

            std::vector<meshopt_Stream> keys;
            // The whole stride of each stream is compared, padding included; vertices merge only
            // if all streams agree in every byte.
            for (const Stream* v : vertex_streams) keys.push_back({v->data.data(), v->stride, v->stride});
            std::vector<uint32_t> remap(count);
            // For indices 0 1 2 3 2 1 where vertices 0 and 3 are equal, the table is 0 1 2 0 and
            // three vertices remain. Vertices without an index get ~0u.
            const size_t unique = meshopt_generateVertexRemapMulti(remap.data(), indices.data(), indices.size(), count, keys.data(), keys.size());
            meshopt_remapIndexBuffer(indices.data(), indices.data(), indices.size(), remap.data());
            std::vector<uint32_t> ordered(indices.size());
            meshopt_optimizeVertexCache(ordered.data(), indices.data(), indices.size(), unique);
            std::vector<uint32_t> by_use(unique);
            // Numbers the vertices in the order the reordered triangles first need them, so it has
            // to follow the cache optimization.
            const size_t used = meshopt_optimizeVertexFetchRemap(by_use.data(), ordered.data(), ordered.size(), unique);
            meshopt_remapIndexBuffer(ordered.data(), ordered.data(), ordered.size(), by_use.data());
            // One table from the old vertices to the new ones.
            for (uint32_t& r : remap) r = r == ~0u ? ~0u : by_use[r];
            for (Stream* v : vertex_streams) {
                std::vector<uint8_t> data(used * v->stride, 0);
                for (size_t old = 0; old < count; ++old) {
                    // Merged vertices are written to the same place more than once, with the same
                    // bytes each time.
                    if (remap[old] != ~0u) std::memcpy(data.data() + size_t{remap[old]} * v->stride, v->data.data() + old * v->stride, v->stride);
                }
                v->data = std::move(data);
                v->count = used;
                v->fields["count"] = static_cast<uint64_t>(used);
                // Bounds, where the accessor keeps them, are those of the
                // vertices that stay.
                const Json& accessor = doc["accessors"][static_cast<size_t>(v->accessor)];
                // Two kinds of stream get new bounds: those that set their own, such as positions,
                // and raw ones whose accessor had them. Streams that drop their bounds get none.
                // Merging may also have removed the vertices that held the old extremes.
                if (v->fields.contains("min") || (accessor.contains("min") && !v->fields.contains("componentType"))) {
                    const uint64_t type = v->fields.contains("componentType") ? v->fields["componentType"].get<uint64_t>()
                                                                             : index_member(accessor, "componentType").value_or(kFloat);
                    set_bounds(*v, type, type_components(accessor));
                }
            }
            // Fewer vertices may allow narrower indices than before. Up to 65536 vertices the
            // largest index is 65535, which fits two bytes.
            triangles->stride = used <= 65536 ? 2 : 4;
            triangles->fields["componentType"] = triangles->stride == 2 ? kUnsignedShort : kUnsignedInt;
            triangles->data.assign(ordered.size() * triangles->stride, 0);
            for (size_t i = 0; i < ordered.size(); ++i) {
                if (triangles->stride == 2) {
                    const auto v = static_cast<uint16_t>(ordered[i]);
                    std::memcpy(triangles->data.data() + 2 * i, &v, 2);
                } else {
                    std::memcpy(triangles->data.data() + 4 * i, &ordered[i], 4);
                }
            }
        }
    }
}

}  // namespace

Result<void> encode_meshopt(GlbData& glb, int position_bits) {
    // Grid positions are stored in unsigned shorts, which sets the upper limit; with 0 bits the
    // grid would have no step to divide the extent by.
    if (position_bits < 1 || position_bits > 16) return Error("Position bits must be from 1 to 16");
    Json& doc = glb.json;
    if (!doc.is_object() || !doc.contains("accessors") || !doc["accessors"].is_array()) return {};
    const std::vector<AccessorUse> uses = accessor_uses(doc);
    const std::vector<std::vector<uint64_t>> mesh_nodes = nodes_of_meshes(doc);
    const Json& accessors = doc["accessors"];

    // Which meshes take the position grid: placed by nodes that can carry
    // it, every position of theirs float, and every position shared only
    // with meshes that take it too.
    std::vector<bool> gridded(mesh_nodes.size(), false);
    for (size_t m = 0; m < mesh_nodes.size(); ++m) {
        const Json& mesh = doc["meshes"][m];
        // A mesh that no node places has nowhere to put the grid's scale and offset, so it keeps
        // its floats.
        bool ok = !mesh_nodes[m].empty();
        for (uint64_t n : mesh_nodes[m]) ok = ok && carries_grid(doc["nodes"][static_cast<size_t>(n)]);
        if (const Json* primitives = member(mesh, "primitives"); ok && primitives != nullptr && primitives->is_array()) {
            for (const Json& primitive : *primitives) {
                // Morph targets add offsets in the mesh's own units, which would no longer match
                // positions counted in grid steps.
                ok = ok && !primitive.contains("targets");
                // A position that is also read as something else keeps its floats,
                // and so does the mesh.
                const Json* attributes = member(primitive, "attributes");
                const Json* position = attributes != nullptr ? member(*attributes, "POSITION") : nullptr;
                const auto a = position != nullptr ? index_value(*position) : std::nullopt;
                ok = ok && a && *a < uses.size() && uses[static_cast<size_t>(*a)].role == AccessorRole::kPosition;
            }
        }
        gridded[m] = ok;
    }
    std::vector<std::vector<float>> positions(uses.size());
    // Repeats until nothing changes, because one refusal can spread. If meshes 0 and 1 share
    // accessor 5 and mesh 1 cannot take the grid, mesh 0 loses it as well, and then accessor 3 of
    // mesh 0, already accepted in this pass, has to be dropped in the next. It ends because a mesh
    // only ever goes from taking the grid to not taking it.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t a = 0; a < uses.size(); ++a) {
            if (uses[a].role != AccessorRole::kPosition) continue;
            bool ok = plain_accessor(accessors[a]) && float_vectors(accessors[a], "VEC3");
            for (uint64_t m : uses[a].meshes) ok = ok && gridded[static_cast<size_t>(m)];
            // Values are read once and kept for later passes; an entry that is not empty means the
            // accessor goes on the grid.
            if (ok && positions[a].empty()) {
                auto values = read_components(a, doc, glb.bin, 3);
                if (!values) return values.take_error();
                // One infinite or NaN coordinate would spoil the extent of the grid that all
                // meshes share.
                ok = std::all_of(values->begin(), values->end(), [](float x) { return std::isfinite(x); });
                if (ok) positions[a] = std::move(*values);
            }
            if (ok) continue;
            positions[a].clear();
            for (uint64_t m : uses[a].meshes) {
                // Looks at the flag before clearing it, so another pass is asked for only if a
                // mesh really lost the grid.
                changed = changed || gridded[static_cast<size_t>(m)];
                gridded[static_cast<size_t>(m)] = false;
            }
        }
    }
    PositionGrid grid;
    {
        std::array<double, 3> lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const auto& values : positions) {
            for (size_t i = 0; i < values.size(); ++i) {
                lo[i % 3] = std::min<double>(lo[i % 3], values[i]);
                hi[i % 3] = std::max<double>(hi[i % 3], values[i]);
            }
        }
        // The largest axis sets the step for all three. With no position at all the differences
        // are minus infinity, and the 0.0 turns the extent into zero.
        const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 0.0});
        if (lo[0] <= hi[0]) grid.origin = lo;
        // An extent of 2 at 14 bits gives 2 / 16383, about 0.000122. If all positions are one
        // point the step is 1 and every coordinate is stored as 0.
        grid.step = extent > 0.0 ? extent / static_cast<double>((1 << position_bits) - 1) : 1.0;
        // The grid is written as float numbers; quantize against the values
        // a reader will use.
        grid.step = static_cast<float>(grid.step);
        for (double& o : grid.origin) o = static_cast<float>(o);
    }

    std::vector<Stream> streams;
    bool quantized = false;
    for (size_t a = 0; a < uses.size(); ++a) {
        const AccessorUse& use = uses[a];
        const Json& accessor = accessors[a];
        if (use.role == AccessorRole::kNone || !plain_accessor(accessor)) continue;
        // Starts as an error, so a case below that leaves it untouched falls through to the raw
        // copy of the accessor's bytes.
        Result<Stream> stream = Error("");
        switch (use.role) {
            case AccessorRole::kPosition:
                if (!positions[a].empty()) {
                    stream = position_stream(a, positions[a], grid, position_bits);
                    quantized = true;
                }
                break;
            case AccessorRole::kNormal:
            case AccessorRole::kTangent: {
                const size_t components = use.role == AccessorRole::kNormal ? 3 : 4;
                // A normal or tangent with an unexpected number of components is not read as a
                // vector but copied raw.
                if (type_components(accessor) != components) break;
                auto values = read_components(a, doc, glb.bin, components);
                if (!values) return values.take_error();
                stream = octahedral_stream(a, *values, components);
                quantized = true;
                break;
            }
            case AccessorRole::kColour:
                if (index_member(accessor, "componentType") == kFloat) {
                    const size_t components = type_components(accessor);
                    if (components != 3 && components != 4) break;
                    auto values = read_components(a, doc, glb.bin, components);
                    if (!values) return values.take_error();
                    // Sixteen bits use the full range of the short. `quantized` is left alone
                    // because core glTF already allows normalized shorts for colours.
                    stream = unit_short_stream(a, *values, components, 16);
                }
                break;
            case AccessorRole::kTexcoord:
                if (float_vectors(accessor, "VEC2")) {
                    auto values = read_components(a, doc, glb.bin, 2);
                    if (!values) return values.take_error();
                    // Coordinates outside 0 to 1 make textures repeat, and clamping them would
                    // change the picture, so one such value keeps the whole accessor in floats.
                    // NaN fails the test as well.
                    if (std::all_of(values->begin(), values->end(), [](float x) { return x >= 0.0f && x <= 1.0f; })) {
                        stream = unit_short_stream(a, *values, 2, kTexcoordBits);
                        quantized = true;
                    }
                }
                break;
            case AccessorRole::kTriangles:
            case AccessorRole::kIndices:
                // The `continue` below skips the raw copy, so indices that cannot be read never
                // end up in a vertex stream.
                stream = index_stream(a, doc, glb.bin, use.role == AccessorRole::kTriangles);
                if (!stream) continue;  // kept as it is
                break;
            default: break;
        }
        if (!stream) {
            stream = raw_stream(a, doc, glb.bin);
            if (!stream) continue;  // kept as it is
        }
        streams.push_back(std::move(*stream));
    }
    if (streams.empty()) return {};
    // Has to run while the accessors still show their old members, because it looks up the
    // original component type and bounds there.
    merge_and_order(doc, uses, streams);

    // The accessors leave their old views, which go when nothing else names them.
    for (const Stream& s : streams) {
        // An accessor without a view no longer counts as a user of its old one, so this comes
        // before the search for unreferenced views.
        Json& accessor = doc["accessors"][static_cast<size_t>(s.accessor)];
        for (const auto& [key, value] : s.fields.items()) accessor[key] = value;
        for (const char* key : s.erased) accessor.erase(key);
        accessor.erase("bufferView");
        accessor.erase("byteOffset");
    }
    // Views of a document with extensions we do not know may be named where
    // we cannot see, so such a document keeps them all.
    repack_binary_chunk(glb, uses_only_known_extensions(doc) ? unreferenced_views(doc) : std::vector<bool>{});

    // The binary chunk is buffer 0, so one has to exist; it also makes the fallback buffer's index
    // at least 1.
    if (!doc.contains("buffers") || !doc["buffers"].is_array() || doc["buffers"].empty()) doc["buffers"] = Json::array({Json::object()});
    if (!doc.contains("bufferViews") || !doc["bufferViews"].is_array()) doc["bufferViews"] = Json::array();
    // The index the fallback buffer will have once it is added after the loop. No other buffer may
    // be added in between.
    const uint64_t fallback = doc["buffers"].size();
    // Every reader here takes a view's bytes from the binary chunk, whatever
    // buffer it names; a view that names no buffer at all must not come to
    // name the fallback buffer, which holds no data.
    for (Json& view : doc["bufferViews"]) {
        if (view.is_object() && index_member(view, "buffer").value_or(UINT64_MAX) >= fallback) view["buffer"] = 0u;
    }
    // Adds up where each view would lie if the data were uncompressed. No bytes are written for
    // it; the sum becomes the fallback buffer's length.
    uint64_t fallback_length = 0;
    for (const Stream& s : streams) {
        const std::vector<uint8_t> bytes = compressed(s);
        while (glb.bin.size() % 4 != 0) glb.bin.push_back(0);
        // The chunk is padded first, so each compressed stream starts on a multiple of four.
        const uint64_t offset = glb.bin.size();
        glb.bin.insert(glb.bin.end(), bytes.begin(), bytes.end());
        const bool attributes = std::string(s.mode) == "ATTRIBUTES";
        Json extension = {{"buffer", 0u}, {"byteOffset", offset}, {"byteLength", static_cast<uint64_t>(bytes.size())},
                          {"byteStride", static_cast<uint64_t>(s.stride)}, {"count", static_cast<uint64_t>(s.count)},
                          {"mode", s.mode}};
        if (std::string(s.filter) != "NONE") extension["filter"] = s.filter;
        // Each decoded view starts on a multiple of 16: after a first one of 100 bytes, the second
        // is placed at 112.
        fallback_length = (fallback_length + 15) / 16 * 16;
        // The view itself describes the decoded data in the fallback buffer, and the extension
        // inside it describes the compressed bytes in buffer 0.
        Json view = {{"buffer", fallback}, {"byteOffset", fallback_length}, {"byteLength", static_cast<uint64_t>(s.data.size())},
                     {"target", attributes ? kArrayBuffer : kElementArrayBuffer},
                     {"extensions", {{std::string(kMeshoptExtension), std::move(extension)}}}};
        // In glTF only views of vertex data carry a stride; index views must do without, though
        // the extension states it for both.
        if (attributes) view["byteStride"] = static_cast<uint64_t>(s.stride);
        fallback_length += s.data.size();
        doc["bufferViews"].push_back(std::move(view));
        doc["accessors"][static_cast<size_t>(s.accessor)]["bufferView"] = static_cast<uint64_t>(doc["bufferViews"].size() - 1);
    }
    // Added only now that the length is known, at the index the new views already name.
    doc["buffers"].push_back({{"byteLength", fallback_length},
                              {"extensions", {{std::string(kMeshoptExtension), {{"fallback", true}}}}}});
    set_first_buffer_length(glb);
    // Required, not just used: no uncompressed copy of the data remains for a reader that lacks
    // the extension.
    name_extension(doc, kMeshoptExtension, true);
    if (quantized) name_extension(doc, kQuantizationExtension, true);

    for (size_t m = 0; m < gridded.size(); ++m) {
        if (!gridded[m]) continue;
        bool has_positions = false;
        for (size_t a = 0; a < uses.size(); ++a) {
            // A mesh without primitives passes the earlier checks too. Its nodes keep their
            // transforms, since no position of it was moved onto the grid.
            has_positions = has_positions || (!positions[a].empty() &&
                                              std::find(uses[a].meshes.begin(), uses[a].meshes.end(), m) != uses[a].meshes.end());
        }
        if (!has_positions) continue;
        // A node names a single mesh, so it is reached once and the grid is applied to it once.
        for (uint64_t n : mesh_nodes[m]) apply_grid(doc["nodes"][static_cast<size_t>(n)], grid);
    }
    return {};
}

}  // namespace quelt_optimizer
