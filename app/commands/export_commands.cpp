/*
 * Strips texture data out of GLB models and writes models and icons to disk. An export either
 * copies the file's bytes unparsed, or reads the model, decodes its compressed meshes, strips it
 * when asked, applies the requested compression and writes the result. Stripping edits the JSON
 * first and leaves the binary chunk to one repack at the end, because dropping a buffer view
 * shifts the index of each view after it. The temporary writers create their folder when needed
 * and answer the path written. A failure comes back as an Error whose text names the step,
 * followed by the underlying message.
 */
#include "app/commands/export_commands.hpp"

#include "accessors/chunk_layout.hpp"
#include "compression/compressed_meshes.hpp"
#include "glb/json_members.hpp"

#include <filesystem>
#include <optional>
#include <set>

namespace quelt_app {
namespace {

using quelt_optimizer::Error;
using quelt_optimizer::Json;
using quelt_optimizer::Result;
using quelt_optimizer::index_member;

// Answers null both for an absent member and for one of the wrong type, so callers treat a
// malformed document like one without the array. The pointer refers into `object` and dies with
// the member.
Json* array_member(Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return (it != object.end() && it->is_array()) ? &*it : nullptr;
}

Error os_error_text(const std::string& prefix, const std::error_code& ec) { return Error(prefix + ec.message()); }

// Files in the temporary folder get the Private mode, while export_glb writes the user's own file
// with the default one.
Result<void> write_private(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
    return quelt_optimizer::write_file_atomically(path.string(), data, quelt_optimizer::FileMode::Private);
}

}  // namespace

void strip_textures(quelt_optimizer::GlbData& glb) {
    Json& doc = glb.json;
    if (Json* materials = array_member(doc, "materials")) {
        for (Json& material : *materials) {
            // Array elements come from the input and may be of any type; a bare number is left as
            // it stands.
            if (!material.is_object()) continue;
            auto pbr = material.find("pbrMetallicRoughness");
            if (pbr != material.end() && pbr->is_object()) {
                pbr->erase("baseColorTexture");
                pbr->erase("metallicRoughnessTexture");
            }
            for (const char* key : {"normalTexture", "occlusionTexture", "emissiveTexture"}) material.erase(key);
        }
    }

    // The view indices must be collected before "images" is erased below, as nothing else records
    // which views held image data.
    std::set<uint64_t> image_views;
    if (Json* images = array_member(doc, "images")) {
        for (const Json& image : *images) {
            if (auto view = index_member(image, "bufferView")) image_views.insert(*view);
        }
    }
    if (doc.is_object()) {
        for (const char* key : {"images", "textures", "samplers"}) doc.erase(key);
    }
    // A view that geometry still reads is not image data to throw away, even
    // if an image named it too: removing it would leave the accessor
    // pointing at some other view.
    quelt_optimizer::for_each_view_reference(doc, [&](Json& owner, const char* key) {
        // By now the images are gone from the document, so an image's own reference cannot rescue
        // its view here.
        if (auto view = index_member(owner, key)) image_views.erase(*view);
    });

    Json* views = array_member(doc, "bufferViews");
    // With nothing to drop, the chunk and the view offsets stay exactly as they were.
    if (image_views.empty() || views == nullptr) return;
    std::vector<bool> dropped(views->size(), false);
    for (uint64_t view : image_views) {
        // An index past the end, such as 9 with three views, is ignored. The comparison is done in
        // 64 bits, before the cast could shorten the value.
        if (view < dropped.size()) dropped[static_cast<size_t>(view)] = true;
    }
    // Repacking also renumbers the references: with view 1 of three dropped, an accessor on view 2
    // ends up on view 1.
    quelt_optimizer::repack_binary_chunk(glb, dropped);
}

Result<void> export_glb(const std::string& temp_path, const std::string& output_path, bool strip,
                        const quelt_optimizer::CompressionSettings& compression) {
    // This path never parses the input, so a compressed model stays compressed and the bytes come
    // out identical.
    if (!strip && compression.codec == quelt_optimizer::MeshCodec::kNone) {
        // A copy through the one writer, so that a failed export leaves the
        // file that was there before.
        auto bytes = quelt_optimizer::read_file_bytes(temp_path);
        if (!bytes) return Error("Failed to export: " + bytes.error().message(), bytes.error());
        auto written = quelt_optimizer::write_file_atomically(output_path, *bytes);
        if (!written) return Error("Failed to export: " + written.error().message(), written.error());
        return {};
    }
    auto glb = quelt_optimizer::read_glb(temp_path);
    if (!glb) return Error("Failed to read baked model: " + glb.error().message(), glb.error());
    // Decoding comes first, so that stripping and the new compression both start from the decoded
    // model.
    if (auto decoded = quelt_optimizer::decode_compressed_meshes(*glb); !decoded) {
        return Error("Failed to read baked model: " + decoded.error().message(), decoded.error());
    }
    if (strip) strip_textures(*glb);
    if (auto compressed = quelt_optimizer::compress_meshes(*glb, compression); !compressed) {
        return Error("Failed to compress: " + compressed.error().message(), compressed.error());
    }
    auto written = quelt_optimizer::write_glb(*glb, output_path);
    const char* write_prefix = strip ? "Failed to write stripped model: " : "Failed to export: ";
    if (!written) return Error(write_prefix + written.error().message(), written.error());
    return {};
}

Result<std::string> write_temp_glb(AppState& state, const std::vector<uint8_t>& data) {
    const std::filesystem::path path = next_output(state, "converted_").path;
    std::error_code ec;
    // A folder that already exists is not an error here; `ec` is set when it cannot be created.
    std::filesystem::create_directories(state.temp_dir, ec);
    if (ec) return os_error_text("Failed to create temp dir: ", ec);
    if (auto w = write_private(path, data); !w) return Error("Failed to write temp GLB: " + w.error().message(), w.error());
    return path_text(path);
}

Result<std::string> write_temp_icon(const AppState& state, const std::vector<uint8_t>& data) {
    std::error_code ec;
    std::filesystem::create_directories(state.temp_dir, ec);
    if (ec) return os_error_text("Failed to create temp dir: ", ec);
    // The name is fixed, unlike the numbered GLB files, so a path answered earlier shows the
    // newest icon after the next call.
    const std::filesystem::path path = state.temp_dir / "drag_icon.png";
    if (auto w = write_private(path, data); !w) return Error("Failed to write icon: " + w.error().message(), w.error());
    return path_text(path);
}

}  // namespace quelt_app
