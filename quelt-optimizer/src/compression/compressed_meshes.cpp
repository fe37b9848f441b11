/*
 * Turns compressed documents into plain ones and plain ones into compressed ones, leaving the
 * codec work to the decoders and encoders it calls. Decoding first refuses what it cannot read,
 * then decodes meshopt views and Draco primitives, removes the extension names and fallback
 * buffers, and repacks the chunk if anything was decoded. Compressing checks the settings and the
 * document, then hands over to one encoder.
 */
#include "compression/compressed_meshes.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "accessors/chunk_layout.hpp"
#include "compression/draco_decoding.hpp"
#include "compression/draco_encoding.hpp"
#include "compression/known_extensions.hpp"
#include "compression/meshopt_decoding.hpp"
#include "compression/meshopt_encoding.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

// A meshopt fallback buffer holds no data (or data only a reader without the
// extension wants): nothing may be read from it as plain bytes.
bool is_fallback_buffer(const Json& buffer) {
    // A missing link anywhere in the chain gives null and so false. The flag must be a JSON
    // boolean: a number 1 does not count.
    const Json* extensions = member(buffer, "extensions");
    const Json* extension = extensions != nullptr ? member(*extensions, std::string(kMeshoptExtension).c_str()) : nullptr;
    const Json* fallback = extension != nullptr ? member(*extension, "fallback") : nullptr;
    return fallback != nullptr && fallback->is_boolean() && fallback->get<bool>();
}

bool has_meshopt_extension(const Json& view) {
    const Json* extensions = member(view, "extensions");
    return extensions != nullptr && member(*extensions, std::string(kMeshoptExtension).c_str()) != nullptr;
}

std::vector<bool> fallback_buffers(const Json& document) {
    const Json* buffers = member(document, "buffers");
    std::vector<bool> fallback;
    if (buffers == nullptr || !buffers->is_array()) return fallback;
    // One flag is pushed per buffer, in order, so a flag's position is the buffer's index.
    for (const Json& buffer : *buffers) fallback.push_back(is_fallback_buffer(buffer));
    return fallback;
}

Result<void> refuse_plain_reads_of_fallbacks(const Json& document, const std::vector<bool>& fallback) {
    const Json* views = member(document, "bufferViews");
    if (views == nullptr || !views->is_array()) return {};
    for (size_t i = 0; i < views->size(); ++i) {
        const auto buffer = index_member((*views)[i], "buffer");
        // A view that carries the extension may name a fallback buffer, because its data comes
        // from the compressed stream instead.
        if (buffer && *buffer < fallback.size() && fallback[*buffer] && !has_meshopt_extension((*views)[i])) {
            return Error("Buffer view " + std::to_string(i) + " lies in a meshopt fallback buffer, which holds no data");
        }
    }
    return {};
}

// Removes the fallback buffers (no view names them once decoded) and
// renumbers the views' buffers.
void drop_fallback_buffers(Json& document, const std::vector<bool>& fallback) {
    auto buffers = document.find("buffers");
    if (buffers == document.end() || !buffers->is_array()) return;
    std::vector<uint64_t> new_index(buffers->size());
    Json kept = Json::array();
    for (size_t i = 0; i < buffers->size(); ++i) {
        // Recorded before the skip, so it equals the number of buffers kept so far: with a
        // fallback at 1, buffer 2 becomes 1.
        new_index[i] = kept.size();
        // Buffer 0 stays even when it is flagged, because in a GLB it is the one that the binary
        // chunk belongs to.
        if (i > 0 && i < fallback.size() && fallback[i]) continue;
        kept.push_back(std::move((*buffers)[i]));
    }
    *buffers = std::move(kept);
    if (auto views = document.find("bufferViews"); views != document.end() && views->is_array()) {
        for (Json& view : *views) {
            auto buffer = index_member(view, "buffer");
            if (buffer && *buffer < new_index.size()) view["buffer"] = new_index[*buffer];
        }
    }
}

}  // namespace

Result<void> decode_compressed_meshes(GlbData& glb) {
    if (auto known = check_required_extensions(glb.json); !known) return known;

    // Taken before decoding, while the buffers still carry the extension that marks them.
    const std::vector<bool> fallback = fallback_buffers(glb.json);
    if (auto refused = refuse_plain_reads_of_fallbacks(glb.json, fallback); !refused) return refused;

    auto meshopt = decode_meshopt_views(glb);
    if (!meshopt) return meshopt.take_error();
    auto draco = decode_draco_primitives(glb);
    if (!draco) return draco.take_error();
    // A document may name an extension that none of its parts uses: what
    // is read from it now is plain either way.
    forget_extension(glb.json, kMeshoptExtension);
    forget_extension(glb.json, kDracoExtension);
    // Comes after decoding, when the decoded views no longer point into a fallback buffer.
    if (std::find(fallback.begin(), fallback.end(), true) != fallback.end()) drop_fallback_buffers(glb.json, fallback);
    // Nothing was decoded, so the chunk is left alone and keeps its bytes, padding and unnamed
    // parts included.
    if (*meshopt == 0 && draco->primitives == 0) return {};

    // An unknown extension may name views in places the visitor does not look. Dropping a view
    // would shift the indices it relies on, so then every view is kept.
    const bool renumber = uses_only_known_extensions(glb.json);

    std::vector<bool> dropped;
    if (renumber) {
        const Json* views = member(glb.json, "bufferViews");
        dropped.assign(views != nullptr && views->is_array() ? views->size() : 0, false);
        for (uint64_t view : draco->payload_views) {
            if (view < dropped.size()) dropped[static_cast<size_t>(view)] = true;
        }
        // A payload view that an accessor or image also names stays.
        for_each_view_reference(glb.json, [&](Json& owner, const char* key) {
            if (auto view = index_member(owner, key); view && *view < dropped.size()) dropped[static_cast<size_t>(*view)] = false;
        });
    }
    // An empty `dropped` keeps every view at its index, and still sheds the bytes that no view
    // covers.
    repack_binary_chunk(glb, dropped);
    return {};
}

std::optional<MeshCodec> codec_named(std::string_view name) {
    if (name == "none") return MeshCodec::kNone;
    if (name == "meshopt") return MeshCodec::kMeshopt;
    if (name == "draco") return MeshCodec::kDraco;
    return std::nullopt;
}

Result<void> compress_meshes(GlbData& glb, const CompressionSettings& settings) {
    // Returns before the bit check, so `position_bits` may hold anything when no codec is chosen.
    if (settings.codec == MeshCodec::kNone) return {};
    // Both limits are allowed: 8 and 16 pass, 7 and 17 fail.
    if (settings.position_bits < kMinPositionBits || settings.position_bits > kMaxPositionBits) {
        return Error("Position bits must be from " + std::to_string(kMinPositionBits) + " to " +
                     std::to_string(kMaxPositionBits));
    }
    // A compressed model has to go through `decode_compressed_meshes` before it can be compressed
    // again.
    if (names_extension(glb.json, kMeshoptExtension) || names_extension(glb.json, kDracoExtension)) {
        return Error("The model is compressed already");
    }
    if (settings.codec == MeshCodec::kMeshopt) return encode_meshopt(glb, settings.position_bits);
    // Draco is the one codec left here. Of its bit settings only the position's comes from the
    // caller.
    DracoBits bits;
    bits.position = settings.position_bits;
    return encode_draco(glb, bits);
}

}  // namespace quelt_optimizer
