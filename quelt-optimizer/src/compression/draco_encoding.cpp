/*
 * Moves the vertex and index data of triangle primitives into Draco streams. For a primitive that
 * qualifies, read_attributes packs the accessors' elements, encode compresses them as a mesh and
 * decodes the result again, and encode_draco rewrites the accessors to match that decoded mesh.
 * Streams are collected while the document is walked; the chunk is then repacked and the streams
 * are appended last, when their view numbers can be settled. The reference counts and the accessor
 * list must grow together, as own_accessor decides from the counts whether an accessor may be
 * changed in place.
 */
#include "compression/draco_encoding.hpp"

#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/mesh/mesh.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "accessors/accessors.hpp"
#include "accessors/append_accessor.hpp"
#include "accessors/chunk_layout.hpp"
#include "accessors/primitive_label.hpp"
#include "compression/known_extensions.hpp"
#include "compression/mesh_accessors.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

constexpr int kDracoSpeed = 3;

// The type chosen here settles which quantization bits encode applies and whether read_attributes
// expands integers to floats, as it does for positions, normals and texture coordinates. A prefix
// must sit at the start of the name, so TEXCOORD_1 is a texture coordinate while TANGENT, JOINTS_0
// and _COLOR_0 are GENERIC.
draco::GeometryAttribute::Type draco_type(const std::string& name) {
    if (name == "POSITION") return draco::GeometryAttribute::POSITION;
    if (name == "NORMAL") return draco::GeometryAttribute::NORMAL;
    if (name.rfind("TEXCOORD_", 0) == 0) return draco::GeometryAttribute::TEX_COORD;
    if (name.rfind("COLOR_", 0) == 0) return draco::GeometryAttribute::COLOR;
    return draco::GeometryAttribute::GENERIC;
}

// Float can be the default because read_attributes has already turned away component types not
// listed here.
draco::DataType data_type(uint64_t component_type) {
    switch (component_type) {
        case kByte: return draco::DT_INT8;
        case kUnsignedByte: return draco::DT_UINT8;
        case kShort: return draco::DT_INT16;
        case kUnsignedShort: return draco::DT_UINT16;
        case kUnsignedInt: return draco::DT_UINT32;
        default: return draco::DT_FLOAT32;
    }
}

struct Attribute {
    std::string name;
    uint64_t accessor = 0;
    uint64_t component_type = kFloat;
    size_t components = 0;
    // False for integers expanded to floats, and encode_draco then drops the flag from the
    // accessor.
    bool normalized = false;
    std::vector<uint8_t> data;  // packed elements, `components` x width each
};

// The primitive's attributes as packed elements of their own type, or
// nothing when the primitive is not one the extension can carry.
using Attributes = std::optional<std::vector<Attribute>>;

// An empty result leaves the primitive as it is, while an Error from reading an accessor ends the
// whole run. count is set from the first attribute and can be relied on only when attributes are
// returned. The caller must have checked that the document holds an accessors array.
Result<Attributes> read_attributes(const GlbData& glb, const Json& primitive, size_t& count) {
    const Json& doc = glb.json;
    const Json* attributes = member(primitive, "attributes");
    if (attributes == nullptr || !attributes->is_object() || !attributes->contains("POSITION")) return Attributes();
    std::vector<Attribute> out;
    bool first = true;
    for (const auto& [name, value] : attributes->items()) {
        auto index = index_value(value);
        if (!index || *index >= doc["accessors"].size()) return Attributes();
        const Json& accessor = doc["accessors"][static_cast<size_t>(*index)];
        if (!accessor.is_object() || !accessor.contains("bufferView") || accessor.contains("sparse")) return Attributes();
        Attribute a;
        a.name = name;
        a.accessor = *index;
        a.component_type = index_member(accessor, "componentType").value_or(0);
        a.components = type_components(accessor);
        const Json* normalized = member(accessor, "normalized");
        a.normalized = normalized != nullptr && normalized->is_boolean() && normalized->get<bool>();
        const bool known_type = a.component_type == kByte || a.component_type == kUnsignedByte || a.component_type == kShort ||
                                a.component_type == kUnsignedShort || a.component_type == kUnsignedInt || a.component_type == kFloat;
        if (a.components == 0 || a.components > 4 || !known_type) {
            return Attributes();
        }
        const uint64_t n = index_member(accessor, "count").value_or(0);
        if (first) count = static_cast<size_t>(n);
        // Vertex v takes element v of each attribute, so all must agree on one count; 24 positions
        // with 20 normals leave the primitive uncompressed. Rejecting zero also keeps the division
        // by count below defined.
        if (n != count || n == 0) return Attributes();
        first = false;
        // Quantized geometry goes in as the floats it stands for: the
        // encoder quantizes float attributes by its own grid.
        const auto kind = draco_type(name);
        if (a.component_type != kFloat && kind != draco::GeometryAttribute::COLOR && kind != draco::GeometryAttribute::GENERIC) {
            auto values = read_components(*index, doc, glb.bin, a.components);
            if (!values) return values.take_error();
            a.component_type = kFloat;
            a.normalized = false;
            a.data.resize(values->size() * 4);
            std::memcpy(a.data.data(), values->data(), a.data.size());
            out.push_back(std::move(a));
            continue;
        }
        auto raw = read_accessor_raw(*index, doc["accessors"], doc, glb.bin);
        if (!raw) return raw.take_error();
        const size_t element = a.components * static_cast<size_t>(component_bytes(a.component_type));
        // The spacing is worked out from the bytes returned: 24 elements in 192 bytes lie 8 apart,
        // so a VEC3 of shorts, 6 bytes, is followed by 2 of padding, which the copy below leaves
        // out.
        const size_t stride = raw->size() / count;
        if (stride < element) return Attributes();
        a.data.resize(count * element);
        for (size_t v = 0; v < count; ++v) std::memcpy(a.data.data() + v * element, raw->data() + v * stride, element);
        out.push_back(std::move(a));
    }
    // Float values the encoder would quantize must be finite.
    for (const Attribute& a : out) {
        if (a.component_type != kFloat) continue;
        for (size_t i = 0; i < count * a.components; ++i) {
            float f;
            std::memcpy(&f, a.data.data() + 4 * i, 4);
            if (!std::isfinite(f)) return Attributes();
        }
    }
    // POSITION first: it is the attribute the connectivity follows.
    std::stable_partition(out.begin(), out.end(), [](const Attribute& a) { return a.name == "POSITION"; });
    return Attributes(std::move(out));
}

struct Encoded {
    std::vector<uint8_t> bytes;
    // Entry k belongs to attributes[k]; encode_draco relies on that order when it writes the ids
    // into the extension.
    std::vector<int> unique_ids;  // per attribute
    // The mesh a reader would get from bytes; its point count and order may differ from the
    // input's.
    std::unique_ptr<draco::Mesh> decoded;
};

// Expects what encode_draco has checked: whole triangles, indices below count, and count packed
// elements in each attribute. Vertex v starts as point v with its own value in each attribute, and
// merging waits until all attributes are in.
Result<Encoded> encode(const std::vector<Attribute>& attributes, size_t count, const std::vector<uint32_t>& indices,
                       const DracoBits& bits) {
    draco::Mesh mesh;
    mesh.set_num_points(static_cast<uint32_t>(count));
    mesh.SetNumFaces(indices.size() / 3);
    for (size_t f = 0; f < indices.size() / 3; ++f) {
        draco::Mesh::Face face;
        for (size_t k = 0; k < 3; ++k) face[k] = draco::PointIndex(indices[3 * f + k]);
        mesh.SetFace(draco::FaceIndex(static_cast<uint32_t>(f)), face);
    }
    Encoded out;
    bool float_colours = false, other_floats = false;
    for (const Attribute& a : attributes) {
        const size_t width = static_cast<size_t>(component_bytes(a.component_type));
        draco::GeometryAttribute geometry;
        geometry.Init(draco_type(a.name), nullptr, static_cast<uint8_t>(a.components), data_type(a.component_type), a.normalized,
                      static_cast<int64_t>(a.components * width), 0);
        const int id = mesh.AddAttribute(geometry, true, static_cast<uint32_t>(count));
        if (id < 0) return Error("the Draco encoder takes no attribute " + a.name);
        draco::PointAttribute* attribute = mesh.attribute(id);
        for (size_t v = 0; v < count; ++v) {
            attribute->SetAttributeValue(draco::AttributeValueIndex(static_cast<uint32_t>(v)), a.data.data() + v * a.components * width);
        }
        out.unique_ids.push_back(static_cast<int>(attribute->unique_id()));
        float_colours = float_colours || (draco_type(a.name) == draco::GeometryAttribute::COLOR && a.component_type == kFloat);
        other_floats = other_floats || (draco_type(a.name) == draco::GeometryAttribute::GENERIC && a.component_type == kFloat);
    }
    // Corners that share a position but not a normal or colour are separate
    // points here; shared values let the connectivity coder see one surface
    // with attribute seams instead of loose pieces (a third of the size on a
    // scan with faceted normals).
    mesh.DeduplicateAttributeValues();
    mesh.DeduplicatePointIds();
    draco::Encoder encoder;
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, bits.position);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, bits.normal);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, bits.texcoord);
    // Colour and generic attributes may have kept an integer type, so bits are set for them only
    // when a float one is present. The other three kinds are floats by now.
    if (float_colours) encoder.SetAttributeQuantization(draco::GeometryAttribute::COLOR, bits.float_colour);
    if (other_floats) encoder.SetAttributeQuantization(draco::GeometryAttribute::GENERIC, bits.other);
    // Below the library's default of 5 its encoder may use the stronger
    // predictors, which cost a reader little: 7 to 11% smaller files on the
    // sample models for about 15% more time to encode.
    encoder.SetSpeedOptions(kDracoSpeed, kDracoSpeed);
    draco::EncoderBuffer buffer;
    if (auto status = encoder.EncodeMeshToBuffer(mesh, &buffer); !status.ok()) {
        return Error("the Draco encoder failed: " + status.error_msg_string());
    }
    out.bytes.assign(reinterpret_cast<const uint8_t*>(buffer.data()), reinterpret_cast<const uint8_t*>(buffer.data()) + buffer.size());

    // What a reader gets back decides the accessors' counts and bounds.
    draco::DecoderBuffer input;
    input.Init(buffer.data(), buffer.size());
    draco::Decoder decoder;
    auto decoded = decoder.DecodeMeshFromBuffer(&input);
    if (!decoded.ok()) return Error("the Draco data written does not decode: " + decoded.status().error_msg_string());
    out.decoded = std::move(decoded).value();
    return out;
}

// How many places name each accessor: an accessor named elsewhere too is
// copied before its primitive's data moves into the stream.
std::vector<uint64_t> accessor_references(const Json& document) {
    std::vector<AccessorUse> uses = accessor_uses(document);
    std::vector<uint64_t> references(uses.size());
    for (size_t i = 0; i < uses.size(); ++i) references[i] = uses[i].references;
    return references;
}

// Returns the index of an accessor the primitive may overwrite. With three users, the first two
// calls append copies and lower the count to 2 and then 1, and the third gets the original. The
// original thus keeps its view while a primitive still to be read, or one left uncompressed, needs
// it. The append can move the list, so a reference to an accessor taken before the call must not
// be used after it.
uint64_t own_accessor(Json& document, std::vector<uint64_t>& references, uint64_t index) {
    if (references[static_cast<size_t>(index)] <= 1) return index;
    --references[static_cast<size_t>(index)];
    document["accessors"].push_back(document["accessors"][static_cast<size_t>(index)]);
    references.push_back(1);
    return document["accessors"].size() - 1;
}

}  // namespace

// Primitives that do not qualify are skipped and stay as they are. A failed read or encode ends
// the run with the primitive named, by which time earlier primitives may already be rewritten.
Result<void> encode_draco(GlbData& glb, const DracoBits& bits) {
    Json& doc = glb.json;
    if (!doc.is_object() || !doc.contains("meshes") || !doc["meshes"].is_array() || !doc.contains("accessors") ||
        !doc["accessors"].is_array()) {
        return {};
    }
    std::vector<uint64_t> references = accessor_references(doc);
    // Finds its primitive by position and holds the stream until the chunk has been repacked.
    struct Payload {
        size_t mesh, primitive;
        std::vector<uint8_t> bytes;
    };
    std::vector<Payload> payloads;
    for (size_t m = 0; m < doc["meshes"].size(); ++m) {
        Json* primitives = doc["meshes"][m].is_object() && doc["meshes"][m].contains("primitives") ? &doc["meshes"][m]["primitives"] : nullptr;
        if (primitives == nullptr || !primitives->is_array()) continue;
        for (size_t p = 0; p < primitives->size(); ++p) {
            Json& primitive = (*primitives)[p];
            // Draco may merge and reorder points, and morph target accessors, which match the
            // vertices one to one, would no longer line up. A missing mode counts as 4, triangles.
            if (!primitive.is_object() || index_member(primitive, "mode").value_or(4) != 4 || primitive.contains("targets")) continue;
            size_t count = 0;
            auto attributes = read_attributes(glb, primitive, count);
            if (!attributes) return Error(primitive_label(m, p) + attributes.error().message());
            if (!*attributes) continue;
            std::vector<uint32_t> indices;
            if (const Json* index = member(primitive, "indices")) {
                auto i = index_value(*index);
                if (!i || *i >= doc["accessors"].size() || !doc["accessors"][static_cast<size_t>(*i)].contains("bufferView")) continue;
                auto read = read_indices(*i, doc["accessors"], doc, glb.bin);
                if (!read) return Error(primitive_label(m, p) + read.error().message());
                indices = std::move(*read);
            } else {
                // Without indices, successive vertices form the triangles: six vertices give 0 to
                // 5, two triangles.
                indices.resize(count);
                for (size_t v = 0; v < count; ++v) indices[v] = static_cast<uint32_t>(v);
            }
            // encode divides the indices into threes and uses them as point numbers, so one equal
            // to count would name a point that does not exist.
            if (indices.empty() || indices.size() % 3 != 0 ||
                std::any_of(indices.begin(), indices.end(), [&](uint32_t i) { return i >= count; })) {
                continue;
            }
            auto encoded = encode(**attributes, count, indices, bits);
            if (!encoded) return Error(primitive_label(m, p) + encoded.error().message());
            const draco::Mesh& decoded = *encoded->decoded;
            const uint64_t points = decoded.num_points();

            Json names = Json::object();
            for (size_t k = 0; k < (*attributes)->size(); ++k) {
                const Attribute& a = (**attributes)[k];
                const uint64_t index = own_accessor(doc, references, a.accessor);
                Json& accessor = doc["accessors"][static_cast<size_t>(index)];
                // The values now come from the stream, so the accessor names no view, and its
                // count and component type become those of the decoded data.
                accessor.erase("bufferView");
                accessor.erase("byteOffset");
                accessor["count"] = points;
                accessor["componentType"] = a.component_type;
                if (!a.normalized) accessor.erase("normalized");
                if (a.name == "POSITION") {
                    // Quantization can shift positions, so the old bounds may no longer hold.
                    // Starting from infinities lets the first point set both ends, and
                    // mapped_index is needed because points can share one stored position.
                    const draco::PointAttribute* position = decoded.GetNamedAttribute(draco::GeometryAttribute::POSITION);
                    std::array<float, 3> lo{HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
                    for (uint32_t v = 0; v < points; ++v) {
                        std::array<float, 3> value{};
                        position->ConvertValue<float>(position->mapped_index(draco::PointIndex(v)), 3, value.data());
                        for (size_t c = 0; c < 3; ++c) lo[c] = std::min(lo[c], value[c]), hi[c] = std::max(hi[c], value[c]);
                    }
                    accessor["min"] = lo;
                    accessor["max"] = hi;
                } else {
                    accessor.erase("min");
                    accessor.erase("max");
                }
                primitive["attributes"][a.name] = index;
                names[a.name] = encoded->unique_ids[k];
            }
            Json index_accessor = {{"componentType", points <= 65536 ? kUnsignedShort : kUnsignedInt},
                                   {"count", static_cast<uint64_t>(decoded.num_faces()) * 3},
                                   {"type", "SCALAR"}};
            // An existing index accessor is replaced whole, so nothing of its old view, offset or
            // bounds survives. A primitive that had no indices gains an accessor for them, as its
            // vertices may have been merged.
            if (const Json* index = member(primitive, "indices")) {
                const uint64_t own = own_accessor(doc, references, *index_value(*index));
                doc["accessors"][static_cast<size_t>(own)] = std::move(index_accessor);
                primitive["indices"] = own;
            } else {
                doc["accessors"].push_back(std::move(index_accessor));
                // Keeps references as long as the accessor list, so later lookups by accessor
                // index stay in range.
                references.push_back(1);
                primitive["indices"] = doc["accessors"].size() - 1;
            }
            primitive["extensions"][std::string(kDracoExtension)] = {{"attributes", std::move(names)}};
            payloads.push_back({m, p, std::move(encoded->bytes)});
        }
    }
    // Accessors are changed only for primitives that add a payload, so the document is unaltered
    // here.
    if (payloads.empty()) return {};

    // Views of a document with extensions we do not know may be named where
    // we cannot see, so such a document keeps them all.
    repack_binary_chunk(glb, uses_only_known_extensions(doc) ? unreferenced_views(doc) : std::vector<bool>{});
    if (!doc.contains("bufferViews") || !doc["bufferViews"].is_array()) doc["bufferViews"] = Json::array();
    if (!doc.contains("buffers") || !doc["buffers"].is_array() || doc["buffers"].empty()) doc["buffers"] = Json::array({Json::object()});
    for (Payload& payload : payloads) {
        // The extension object has had no bufferView until now, when the repacking can no longer
        // change the number.
        const uint64_t view = append_buffer_view(doc["bufferViews"], glb.bin, payload.bytes.data(), payload.bytes.size());
        doc["meshes"][payload.mesh]["primitives"][payload.primitive]["extensions"][std::string(kDracoExtension)]["bufferView"] = view;
    }
    set_first_buffer_length(glb);
    name_extension(doc, kDracoExtension, true);
    return {};
}

}  // namespace quelt_optimizer
