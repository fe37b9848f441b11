/*
 * Turns Draco-compressed primitives back into plain glTF accessors, in place in a GlbData.
 * decode_draco_primitives walks the meshes and hands primitives that carry the extension to
 * decode_primitive, which finds the stream in the binary chunk, decodes it and matches its
 * attributes to the primitive's accessors by name. write_attribute and write_indices then convert
 * the values, append them to the chunk and point the accessor at the new view. A stream is decoded
 * before its results are appended, and the first buffer's length is set at the end, when the chunk
 * has stopped growing.
 */
#include "compression/draco_decoding.hpp"

#include <draco/compression/decode.h>
#include <draco/mesh/mesh.h>
#include <draco/point_cloud/point_cloud.h>

#include <cstring>
#include <memory>
#include <string>

#include "accessors/accessors.hpp"
#include "accessors/append_accessor.hpp"
#include "accessors/primitive_label.hpp"
#include "compression/known_extensions.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

// Matrix types and unknown names give 0, which write_attribute takes as a refusal; a nonzero
// result is at most 4 and so fits the four-value buffer in convert_all.
uint64_t components_of(const std::string& type) {
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4") return 4;
    return 0;
}

// A mesh is returned through its PointCloud base so that one type serves both kinds. The caller
// must remember what it passed as points: a cast back to Mesh is valid when it was false, and
// undefined behaviour otherwise.
Result<std::unique_ptr<draco::PointCloud>> decode_stream(const uint8_t* data, size_t size, bool points) {
    draco::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char*>(data), size);
    draco::Decoder decoder;
    if (points) {
        auto cloud = decoder.DecodePointCloudFromBuffer(&buffer);
        if (!cloud.ok()) return Error("the Draco data cannot be decoded: " + cloud.status().error_msg_string());
        return std::move(cloud).value();
    }
    auto mesh = decoder.DecodeMeshFromBuffer(&buffer);
    if (!mesh.ok()) return Error("the Draco data cannot be decoded: " + mesh.status().error_msg_string());
    return std::unique_ptr<draco::PointCloud>(std::move(mesh).value());
}

// Writes one element per point, so a value that points share in the stream is repeated for each of
// them. The caller sizes out to points * stride and zeroes it, which leaves the padding at zero.
// Returns false at the first value that does not convert, with out partly filled.
template <class T>
bool convert_all(const draco::PointAttribute& attribute, size_t points, size_t components, size_t stride,
                 std::vector<uint8_t>& out) {
    T value[4] = {};
    for (size_t p = 0; p < points; ++p) {
        const draco::AttributeValueIndex index = attribute.mapped_index(draco::PointIndex(static_cast<uint32_t>(p)));
        if (index.value() >= attribute.size()) return false;
        if (!attribute.ConvertValue<T>(index, static_cast<int8_t>(components), value)) return false;
        std::memcpy(out.data() + p * stride, value, components * sizeof(T));
    }
    return true;
}

// One attribute's values in the accessor's component type, each element at
// a stride of a multiple of four, as vertex data must be laid out.
Result<void> write_attribute(GlbData& glb, Json& accessor, const draco::PointAttribute& attribute, size_t points) {
    const uint64_t component_type = index_member(accessor, "componentType").value_or(0);
    const Json* type = member(accessor, "type");
    const uint64_t components = type != nullptr && type->is_string() ? components_of(type->get<std::string>()) : 0;
    if (components == 0) return Error("its type is not SCALAR or VEC2 to VEC4");
    const uint64_t width = component_bytes(component_type);
    const size_t element = static_cast<size_t>(components * width);
    // Rounds up to a multiple of four: three bytes give (3 + 3) / 4 * 4 = 4, three shorts go from
    // 6 to 8, and three floats stay at 12.
    const size_t stride = (element + 3) / 4 * 4;
    // convert_all looks up every point number below points in this map, so a shorter one would be
    // read past its end. An identity mapping has no map to measure.
    if (!attribute.is_mapping_identity() && attribute.indices_map_size() < points) return Error("its point map is short");
    std::vector<uint8_t> out(points * stride, 0);
    bool converted = false;
    switch (component_type) {
        case kByte: converted = convert_all<int8_t>(attribute, points, components, stride, out); break;
        case kUnsignedByte: converted = convert_all<uint8_t>(attribute, points, components, stride, out); break;
        case kShort: converted = convert_all<int16_t>(attribute, points, components, stride, out); break;
        case kUnsignedShort: converted = convert_all<uint16_t>(attribute, points, components, stride, out); break;
        case kUnsignedInt: converted = convert_all<uint32_t>(attribute, points, components, stride, out); break;
        case kFloat: converted = convert_all<float>(attribute, points, components, stride, out); break;
        default: return Error("its component type " + std::to_string(component_type) + " is not one glTF knows");
    }
    if (!converted) return Error("its Draco values do not convert to the accessor's type");
    // The stride passed is 0 when elements are packed: a VEC3 of floats passes 0, a VEC3 of shorts
    // passes 8.
    accessor["bufferView"] = append_buffer_view(glb.json["bufferViews"], glb.bin, out.data(), out.size(),
                                                stride == element ? 0 : stride);
    accessor.erase("byteOffset");
    return {};
}

Result<void> write_indices(GlbData& glb, Json& accessor, const draco::Mesh& mesh, size_t points) {
    const size_t faces = mesh.num_faces();
    std::vector<uint32_t> indices(faces * 3);
    for (size_t f = 0; f < faces; ++f) {
        const auto& face = mesh.face(draco::FaceIndex(static_cast<uint32_t>(f)));
        for (size_t k = 0; k < 3; ++k) {
            // Tested before the indices are narrowed below, so a bad index is reported rather than
            // truncated.
            if (face[k].value() >= points) return Error("a triangle names a point beyond the decoded ones");
            indices[3 * f + k] = face[k].value();
        }
    }
    uint64_t component_type = index_member(accessor, "componentType").value_or(kUnsignedInt);
    // A byte reaches index 255, so 256 points still fit and 257 do not. Indices that outgrow their
    // type go straight to unsigned int: 300 points turn byte indices into 32-bit ones, not 16-bit.
    // A missing or other type ends as unsigned int as well.
    if ((component_type == kUnsignedByte && points > 0x100) || (component_type == kUnsignedShort && points > 0x10000) ||
        (component_type != kUnsignedByte && component_type != kUnsignedShort)) {
        component_type = kUnsignedInt;
    }
    std::vector<uint8_t> out(indices.size() * component_bytes(component_type));
    for (size_t i = 0; i < indices.size(); ++i) {
        if (component_type == kUnsignedByte) {
            out[i] = static_cast<uint8_t>(indices[i]);
        } else if (component_type == kUnsignedShort) {
            const auto v = static_cast<uint16_t>(indices[i]);
            std::memcpy(out.data() + 2 * i, &v, 2);
        } else {
            std::memcpy(out.data() + 4 * i, &indices[i], 4);
        }
    }
    accessor["bufferView"] = append_buffer_view(glb.json["bufferViews"], glb.bin, out.data(), out.size());
    accessor["componentType"] = component_type;
    accessor["count"] = static_cast<uint64_t>(indices.size());
    accessor.erase("byteOffset");
    return {};
}

// The pointer leads into the document's accessor list and holds as long as that list does not
// grow. decode_primitive relies on this: its writers add to bufferViews, not to accessors. Null
// covers an unreadable index, one past the end and an entry that is not an object.
Json* accessor_at(Json& document, const Json& index) {
    auto position = index_value(index);
    auto accessors = document.find("accessors");
    if (!position || accessors == document.end() || !accessors->is_array() || *position >= accessors->size()) return nullptr;
    Json& accessor = (*accessors)[static_cast<size_t>(*position)];
    return accessor.is_object() ? &accessor : nullptr;
}

Result<void> decode_primitive(GlbData& glb, Json& primitive, const Json& extension, DracoDecoding& done) {
    auto view_index = index_member(extension, "bufferView");
    const Json* views = member(glb.json, "bufferViews");
    if (!view_index || views == nullptr || !views->is_array() || *view_index >= views->size()) {
        return Error("the Draco data names no buffer view");
    }
    const Json& view = (*views)[static_cast<size_t>(*view_index)];
    const uint64_t offset = index_member(view, "byteOffset").value_or(0);
    const uint64_t length = index_member(view, "byteLength").value_or(0);
    // Subtracting after the first test avoids a sum that could wrap. In a chunk of 100 bytes,
    // offset 90 with length 20 fails because 20 is more than the 10 left.
    if (offset > glb.bin.size() || length > glb.bin.size() - offset) return Error("the Draco data lies beyond the binary chunk");
    const Json* names = member(extension, "attributes");
    if (names == nullptr || !names->is_object()) return Error("the Draco data names no attributes");
    const Json* attributes = member(primitive, "attributes");
    if (attributes == nullptr || !attributes->is_object()) return Error("the primitive has no attributes");

    // Mode 0 is glTF's POINTS; a missing mode counts as 4, triangles, and anything but 0 is
    // decoded as a mesh.
    const bool points = index_member(primitive, "mode").value_or(4) == 0;
    // The pointer into glb.bin is used up here, before the writers append and possibly move the
    // chunk's bytes.
    auto cloud = decode_stream(glb.bin.data() + offset, static_cast<size_t>(length), points);
    if (!cloud) return cloud.take_error();
    const size_t decoded_points = (*cloud)->num_points();

    for (const auto& [name, id] : names->items()) {
        auto unique_id = index_value(id);
        // One name carries two different numbers: in the extension it is the attribute's unique id
        // within the stream, in the primitive an accessor index.
        const Json* accessor_index = member(*attributes, name.c_str());
        Json* accessor = accessor_index != nullptr ? accessor_at(glb.json, *accessor_index) : nullptr;
        if (accessor == nullptr) return Error("the Draco attribute " + name + " has no accessor");
        // An id past 32 bits would wrap in the cast, 4294967296 becoming 0, and could pick another
        // attribute, so it counts as not found.
        const draco::PointAttribute* attribute =
            unique_id && *unique_id <= UINT32_MAX ? (*cloud)->GetAttributeByUniqueId(static_cast<uint32_t>(*unique_id)) : nullptr;
        if (attribute == nullptr) return Error("the Draco data holds no attribute " + name);
        // A missing count becomes UINT64_MAX, which no 32-bit point count can equal, so it fails
        // the same test and is reported as "no" entries.
        const uint64_t count = index_member(*accessor, "count").value_or(UINT64_MAX);
        if (count != decoded_points) {
            return Error(name + " has " + (count == UINT64_MAX ? std::string("no") : std::to_string(count)) +
                         " entries for the " + std::to_string(decoded_points) + " decoded points");
        }
        if (auto written = write_attribute(glb, *accessor, *attribute, decoded_points); !written) {
            return Error(name + ": " + written.error().message());
        }
    }
    if (const Json* indices = member(primitive, "indices"); indices != nullptr && !points) {
        Json* accessor = accessor_at(glb.json, *indices);
        if (accessor == nullptr) return Error("the indices have no accessor");
        // The cast holds because points is false here, in which case decode_stream has decoded a
        // mesh.
        const auto& mesh = static_cast<const draco::Mesh&>(**cloud);
        const uint64_t count = index_member(*accessor, "count").value_or(UINT64_MAX);
        if (count != uint64_t{mesh.num_faces()} * 3) {
            return Error("the indices have " + (count == UINT64_MAX ? std::string("no") : std::to_string(count)) +
                         " entries for the " + std::to_string(mesh.num_faces()) + " decoded triangles");
        }
        if (auto written = write_indices(glb, *accessor, mesh, decoded_points); !written) return written.take_error();
    }
    // Primitives that share a compressed view add it once for each of them, so the list may hold
    // duplicates.
    done.payload_views.push_back(*view_index);
    return {};
}

}  // namespace

Result<DracoDecoding> decode_draco_primitives(GlbData& glb) {
    DracoDecoding done;
    if (!glb.json.is_object()) return done;
    auto meshes = glb.json.find("meshes");
    if (meshes == glb.json.end() || !meshes->is_array()) return done;
    const std::string key(kDracoExtension);
    for (size_t m = 0; m < meshes->size(); ++m) {
        Json* primitives = (*meshes)[m].is_object() && (*meshes)[m].contains("primitives") ? &(*meshes)[m]["primitives"] : nullptr;
        if (primitives == nullptr || !primitives->is_array()) continue;
        for (size_t p = 0; p < primitives->size(); ++p) {
            Json& primitive = (*primitives)[p];
            const Json* extensions = member(primitive, "extensions");
            const Json* extension = extensions != nullptr ? member(*extensions, key.c_str()) : nullptr;
            if (extension == nullptr) continue;
            // Decoded data gets views of its own.
            if (auto views = glb.json.find("bufferViews"); views == glb.json.end()) {
                glb.json["bufferViews"] = Json::array();
            } else if (!views->is_array()) {
                return Error("The document's bufferViews is not a list");
            }
            const Json copy = *extension;
            if (auto decoded = decode_primitive(glb, primitive, copy, done); !decoded) {
                return Error(primitive_label(m, p) + decoded.error().message());
            }
            // Removed after a successful decode; other extensions stay, and an object left empty
            // goes too.
            primitive["extensions"].erase(key);
            if (primitive["extensions"].empty()) primitive.erase("extensions");
            ++done.primitives;
        }
    }
    // Without this the buffer would still declare its length from before the appends.
    if (done.primitives > 0) set_first_buffer_length(glb);
    return done;
}

}  // namespace quelt_optimizer
