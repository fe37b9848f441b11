#include "app/commands/export_commands.hpp"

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

Json* array_member(Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return (it != object.end() && it->is_array()) ? &*it : nullptr;
}

// Every place where an accessor names a buffer view: its own bufferView and
// the two views of a sparse accessor.
template <class Fn>
void for_each_accessor_view(Json& document, Fn&& visit) {
    Json* accessors = array_member(document, "accessors");
    if (accessors == nullptr) return;
    for (Json& accessor : *accessors) {
        if (!accessor.is_object()) continue;
        visit(accessor, "bufferView");
        auto sparse = accessor.find("sparse");
        if (sparse == accessor.end() || !sparse->is_object()) continue;
        for (const char* part : {"indices", "values"}) {
            auto it = sparse->find(part);
            if (it != sparse->end() && it->is_object()) visit(*it, "bufferView");
        }
    }
}

Error os_error_text(const std::string& prefix, const std::error_code& ec) { return Error(prefix + ec.message()); }

Result<void> write_private(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
    return quelt_optimizer::write_file_atomically(path.string(), data, quelt_optimizer::FileMode::Private);
}

}  // namespace

void strip_textures(quelt_optimizer::GlbData& glb) {
    Json& doc = glb.json;
    if (Json* materials = array_member(doc, "materials")) {
        for (Json& material : *materials) {
            if (!material.is_object()) continue;
            auto pbr = material.find("pbrMetallicRoughness");
            if (pbr != material.end() && pbr->is_object()) {
                pbr->erase("baseColorTexture");
                pbr->erase("metallicRoughnessTexture");
            }
            for (const char* key : {"normalTexture", "occlusionTexture", "emissiveTexture"}) material.erase(key);
        }
    }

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
    for_each_accessor_view(doc, [&](Json& owner, const char* key) {
        if (auto view = index_member(owner, key)) image_views.erase(*view);
    });

    Json* views = array_member(doc, "bufferViews");
    if (image_views.empty() || views == nullptr) return;

    std::vector<uint8_t> chunk;
    Json kept = Json::array();
    std::vector<std::optional<uint64_t>> new_index(views->size());
    for (size_t i = 0; i < views->size(); ++i) {
        if (image_views.count(i) != 0) continue;
        const Json& view = (*views)[i];
        const uint64_t offset = index_member(view, "byteOffset").value_or(0);
        const uint64_t length = index_member(view, "byteLength").value_or(0);
        while (chunk.size() % 4 != 0) chunk.push_back(0);
        const uint64_t new_offset = chunk.size();
        // Only bytes that exist are copied; a view past the chunk's end
        // keeps its entry with nothing behind it.
        if (offset < glb.bin.size()) {
            const uint64_t end = std::min<uint64_t>(glb.bin.size(), offset + std::min<uint64_t>(length, glb.bin.size()));
            chunk.insert(chunk.end(), glb.bin.begin() + static_cast<std::ptrdiff_t>(offset),
                         glb.bin.begin() + static_cast<std::ptrdiff_t>(end));
        }
        Json copy = view;
        if (copy.is_object()) copy["byteOffset"] = new_offset;
        new_index[i] = kept.size();
        kept.push_back(std::move(copy));
    }
    *views = std::move(kept);
    glb.bin = std::move(chunk);
    if (Json* buffers = array_member(doc, "buffers"); buffers != nullptr && !buffers->empty() && (*buffers)[0].is_object()) {
        (*buffers)[0]["byteLength"] = static_cast<uint64_t>(glb.bin.size());
    }
    for_each_accessor_view(doc, [&](Json& owner, const char* key) {
        auto view = index_member(owner, key);
        if (view && *view < new_index.size() && new_index[*view]) owner[key] = *new_index[*view];
    });
}

Result<void> export_glb(const std::string& temp_path, const std::string& output_path, bool strip) {
    if (!strip) {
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
    strip_textures(*glb);
    auto written = quelt_optimizer::write_glb(*glb, output_path);
    if (!written) return Error("Failed to write stripped model: " + written.error().message(), written.error());
    return {};
}

Result<std::string> write_temp_glb(AppState& state, const std::vector<uint8_t>& data) {
    const std::filesystem::path path = next_output(state, "converted_").path;
    std::error_code ec;
    std::filesystem::create_directories(state.temp_dir, ec);
    if (ec) return os_error_text("Failed to create temp dir: ", ec);
    if (auto w = write_private(path, data); !w) return Error("Failed to write temp GLB: " + w.error().message(), w.error());
    return path_text(path);
}

Result<std::string> write_temp_icon(const AppState& state, const std::vector<uint8_t>& data) {
    std::error_code ec;
    std::filesystem::create_directories(state.temp_dir, ec);
    if (ec) return os_error_text("Failed to create temp dir: ", ec);
    const std::filesystem::path path = state.temp_dir / "drag_icon.png";
    if (auto w = write_private(path, data); !w) return Error("Failed to write icon: " + w.error().message(), w.error());
    return path_text(path);
}

}  // namespace quelt_app
