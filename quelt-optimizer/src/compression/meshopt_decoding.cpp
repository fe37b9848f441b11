/*
 * Turns meshopt-compressed buffer views back into plain ones. For each view that carries the
 * extension, the description is checked against the binary chunk and the codec's limits, the
 * stream is decoded into a buffer of its own, and the result is appended to the chunk. The view is
 * then pointed at the new bytes and loses the extension. The checks come before the allocation and
 * the library calls, which rely on them. The compressed bytes stay where they were in the chunk,
 * so offsets held by views not yet decoded remain right.
 */
#include "compression/meshopt_decoding.hpp"

#include <meshoptimizer.h>

#include <string>
#include <vector>

#include "compression/known_extensions.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

std::string text_member(const Json& object, const char* key, const char* fallback) {
    // A member of the wrong type counts as missing, so a numeric filter reads as the fallback too.
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

// The preconditions the decoders assert, checked here so that a stranger's
// file fails with a message instead.
Result<void> check_layout(const std::string& mode, const std::string& filter, uint64_t count, uint64_t stride) {
    if (mode == "ATTRIBUTES") {
        if (stride == 0 || stride > 256 || stride % 4 != 0) {
            return Error("byteStride " + std::to_string(stride) + " is not a multiple of 4 from 4 to 256");
        }
        // The filter works on four components of one or two bytes each, hence 4 or 8 bytes per
        // element.
        if (filter == "OCTAHEDRAL" && stride != 4 && stride != 8) return Error("the octahedral filter needs a byteStride of 4 or 8");
        if (filter == "QUATERNION" && stride != 8) return Error("the quaternion filter needs a byteStride of 8");
        if (filter != "NONE" && filter != "OCTAHEDRAL" && filter != "QUATERNION" && filter != "EXPONENTIAL") {
            return Error("unknown filter " + filter);
        }
        return {};
    }
    if (mode != "TRIANGLES" && mode != "INDICES") return Error("unknown mode " + mode);
    if (filter != "NONE") return Error("the " + mode + " mode takes no filter");
    if (stride != 2 && stride != 4) return Error("index byteStride " + std::to_string(stride) + " is neither 2 nor 4");
    if (mode == "TRIANGLES" && count % 3 != 0) return Error("a triangle list of " + std::to_string(count) + " indices");
    return {};
}

Result<std::vector<uint8_t>> decode_view(const Json& extension, const std::vector<uint8_t>& bin) {
    // A missing buffer becomes the largest number and so fails the test for buffer 0.
    const uint64_t buffer = index_member(extension, "buffer").value_or(UINT64_MAX);
    if (buffer != 0) return Error("its compressed data is not in the binary chunk");
    const uint64_t offset = index_member(extension, "byteOffset").value_or(0);
    auto length = index_member(extension, "byteLength");
    auto stride = index_member(extension, "byteStride");
    auto count = index_member(extension, "count");
    if (!length || !stride || !count) return Error("byteLength, byteStride or count is missing");
    // Written as a subtraction because offset plus length could wrap round and pass; the first
    // test keeps the subtraction from going below zero.
    if (offset > bin.size() || *length > bin.size() - offset) return Error("its compressed data lies beyond the binary chunk");
    const std::string mode = text_member(extension, "mode", "");
    const std::string filter = text_member(extension, "filter", "NONE");
    if (auto layout = check_layout(mode, filter, *count, *stride); !layout) return layout.take_error();
    // Dividing avoids the product of count and stride, which could overflow for a false count; the
    // layout check has already ruled out a stride of 0. With 100 compressed bytes and a stride of
    // 12 the limit is (6400 + 4096) / 12 = 874 elements. The added 4096 leaves room for very short
    // streams.
    if (*count > (*length * kMaxMeshoptExpansion + 4096) / *stride) {
        return Error(std::to_string(*count) + " elements of " + std::to_string(*stride) + " bytes cannot come from " +
                     std::to_string(*length) + " compressed bytes");
    }

    std::vector<uint8_t> out(static_cast<size_t>(*count * *stride));
    const uint8_t* source = bin.data() + offset;
    const size_t n = static_cast<size_t>(*count), s = static_cast<size_t>(*stride), size = static_cast<size_t>(*length);
    int status = 0;
    if (mode == "ATTRIBUTES") {
        status = meshopt_decodeVertexBuffer(out.data(), n, s, source, size);
        // Filters rewrite the decoded elements in place, so they run only once the codec has
        // succeeded.
        if (status == 0 && filter == "OCTAHEDRAL") meshopt_decodeFilterOct(out.data(), n, s);
        if (status == 0 && filter == "QUATERNION") meshopt_decodeFilterQuat(out.data(), n, s);
        if (status == 0 && filter == "EXPONENTIAL") meshopt_decodeFilterExp(out.data(), n, s);
    } else if (mode == "TRIANGLES") {
        status = meshopt_decodeIndexBuffer(out.data(), n, s, source, size);
    } else {
        status = meshopt_decodeIndexSequence(out.data(), n, s, source, size);
    }
    if (status != 0) return Error("its compressed data is malformed (decoder status " + std::to_string(status) + ")");
    return out;
}

}  // namespace

Result<size_t> decode_meshopt_views(GlbData& glb) {
    auto views = glb.json.is_object() ? glb.json.find("bufferViews") : glb.json.end();
    if (!glb.json.is_object() || views == glb.json.end() || !views->is_array()) return size_t{0};
    size_t decoded = 0;
    for (size_t i = 0; i < views->size(); ++i) {
        Json& view = (*views)[i];
        const Json* extensions = member(view, "extensions");
        const Json* extension = extensions != nullptr ? member(*extensions, std::string(kMeshoptExtension).c_str()) : nullptr;
        if (extension == nullptr) continue;
        // The decoded bytes are a separate vector, which matters because growing the chunk below
        // may move the memory the stream was read from.
        auto data = decode_view(*extension, glb.bin);
        if (!data) return Error("Buffer view " + std::to_string(i) + " (meshopt): " + data.error().message());
        while (glb.bin.size() % 4 != 0) glb.bin.push_back(0);
        // Taken after the padding, so the view starts on a multiple of four: a chunk of 101 bytes
        // is first filled to 104.
        const uint64_t offset = glb.bin.size();
        glb.bin.insert(glb.bin.end(), data->begin(), data->end());
        view["buffer"] = 0u;
        view["byteOffset"] = offset;
        view["byteLength"] = static_cast<uint64_t>(data->size());
        // This destroys what `extension` points to, so nothing may read the description after it.
        view["extensions"].erase(std::string(kMeshoptExtension));
        if (view["extensions"].empty()) view.erase("extensions");
        ++decoded;
    }
    // Brings the declared length of buffer 0 in line with the grown chunk, once for all views.
    if (decoded > 0) set_first_buffer_length(glb);
    return decoded;
}

}  // namespace quelt_optimizer
