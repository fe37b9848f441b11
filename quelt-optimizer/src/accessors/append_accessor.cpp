/*
 * Writes data in a fixed order: bytes, then the view that locates them, then the accessor that
 * holds the view's index. The document overload checks both arrays before anything is appended, so
 * its failures leave the document as it was. New entries go at the end, so indices handed out
 * earlier stay valid.
 */
#include "accessors/append_accessor.hpp"

namespace quelt_optimizer {
// `data` must not point into `bin`, because growing the vector can move its storage before the
// bytes are copied.
uint64_t append_buffer_view(Json& views, std::vector<uint8_t>& bin, const void* data, size_t size, size_t byte_stride) {
    while (bin.size() % 4 != 0) bin.push_back(0);
    // The offset is read after the padding and before the insert: a chunk of 10 bytes is padded to
    // 12, and the view starts at 12.
    Json view = {{"buffer", 0u}, {"byteOffset", static_cast<uint64_t>(bin.size())}, {"byteLength", static_cast<uint64_t>(size)}};
    if (byte_stride != 0) view["byteStride"] = static_cast<uint64_t>(byte_stride);
    const auto* bytes = static_cast<const uint8_t*>(data);
    bin.insert(bin.end(), bytes, bytes + size);
    views.push_back(std::move(view));
    return static_cast<uint64_t>(views.size() - 1);
}

uint64_t append_accessor(Json& views, Json& accessors, std::vector<uint8_t>& bin, const void* data, size_t size,
                         Json accessor, size_t byte_stride) {
    accessor["bufferView"] = append_buffer_view(views, bin, data, size, byte_stride);
    accessors.push_back(std::move(accessor));
    return static_cast<uint64_t>(accessors.size() - 1);
}

Result<uint64_t> append_accessor(GlbData& glb, const void* data, size_t size, Json accessor, size_t byte_stride) {
    auto views = glb.json.find("bufferViews");
    if (views == glb.json.end() || !views->is_array()) return Error("No bufferViews");
    auto accessors = glb.json.find("accessors");
    if (accessors == glb.json.end() || !accessors->is_array()) return Error("No accessors");
    return append_accessor(*views, *accessors, glb.bin, data, size, std::move(accessor), byte_stride);
}

}  // namespace quelt_optimizer
