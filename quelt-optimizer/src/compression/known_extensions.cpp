/*
 * Sorts glTF extension names into those the program can carry or decode and the rest, and edits
 * the two lists in which a document names them. Pass-through names sit in a sorted table, while
 * the three mesh extensions are compared one by one. The queries share one lookup that turns a
 * missing or malformed list into null, which each of them reads as nothing being listed. The two
 * editing functions change the document in place, so that the lists can follow the data when
 * compression is added or removed.
 */
#include "compression/known_extensions.hpp"

#include <algorithm>
#include <array>

namespace quelt_optimizer {
namespace {

// Sorted, for the binary search.
constexpr std::array<std::string_view, 26> kPassThrough = {
    "EXT_lights_image_based",
    "EXT_texture_avif",
    "EXT_texture_webp",
    "KHR_lights_punctual",
    "KHR_materials_anisotropy",
    "KHR_materials_clearcoat",
    "KHR_materials_diffuse_transmission",
    "KHR_materials_dispersion",
    "KHR_materials_emissive_strength",
    "KHR_materials_ior",
    "KHR_materials_iridescence",
    "KHR_materials_pbrSpecularGlossiness",
    "KHR_materials_sheen",
    "KHR_materials_specular",
    "KHR_materials_transmission",
    "KHR_materials_unlit",
    "KHR_materials_variants",
    "KHR_materials_volume",
    "KHR_texture_basisu",
    "KHR_texture_transform",
    "KHR_xmp",
    "KHR_xmp_json_ld",
    "MSFT_packing_normalRoughnessMetallic",
    "MSFT_packing_occlusionRoughnessMetallic",
    "MSFT_texture_dds",
    "NV_materials_mdl",
};

// The pointer refers into the document, so it holds only while the list is neither erased nor
// replaced.
const Json* list_member(const Json& document, const char* key) {
    if (!document.is_object()) return nullptr;
    auto it = document.find(key);
    return it != document.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

// The match is exact and depends on the table's byte order: a name inserted out of place can be
// missed, and a document that requires it would then be refused.
bool passes_through(std::string_view extension) {
    return std::binary_search(kPassThrough.begin(), kPassThrough.end(), extension);
}

Result<void> check_required_extensions(const Json& document) {
    const Json* required = list_member(document, "extensionsRequired");
    if (required == nullptr) return {};
    for (const Json& entry : *required) {
        if (!entry.is_string()) continue;
        const std::string& name = entry.get_ref<const std::string&>();
        if (passes_through(name) || name == kDracoExtension || name == kMeshoptExtension ||
            name == kQuantizationExtension) {
            continue;
        }
        return Error("The model requires the glTF extension " + name + ", which this program cannot read");
    }
    return {};
}

bool uses_only_known_extensions(const Json& document) {
    const Json* used = list_member(document, "extensionsUsed");
    if (used == nullptr) return true;
    for (const Json& entry : *used) {
        if (!entry.is_string()) continue;
        const std::string& name = entry.get_ref<const std::string&>();
        if (!passes_through(name) && name != kDracoExtension && name != kMeshoptExtension && name != kQuantizationExtension) {
            return false;
        }
    }
    return true;
}

bool names_extension(const Json& document, std::string_view extension) {
    for (const char* key : {"extensionsUsed", "extensionsRequired"}) {
        const Json* list = list_member(document, key);
        if (list == nullptr) continue;
        for (const Json& entry : *list) {
            if (entry.is_string() && entry.get_ref<const std::string&>() == extension) return true;
        }
    }
    return false;
}

void forget_extension(Json& document, std::string_view extension) {
    if (!document.is_object()) return;
    for (const char* key : {"extensionsUsed", "extensionsRequired"}) {
        auto it = document.find(key);
        if (it == document.end() || !it->is_array()) continue;
        Json kept = Json::array();
        for (Json& entry : *it) {
            // Entries that are not strings are kept, since they cannot equal the name.
            if (!(entry.is_string() && entry.get_ref<const std::string&>() == extension)) kept.push_back(entry);
        }
        // A list that does not name it stays exactly as it was.
        if (kept.size() == it->size()) continue;
        // The iterator is not used again after the erase, because the next key starts with its own
        // lookup.
        if (kept.empty()) {
            document.erase(it);
        } else {
            *it = std::move(kept);
        }
    }
}

void name_extension(Json& document, std::string_view extension, bool required) {
    for (const char* key : {"extensionsUsed", "extensionsRequired"}) {
        if (std::string_view(key) == "extensionsRequired" && !required) continue;
        // Indexing creates a missing member as null, and the next line turns that, or any other
        // value that is not an array, into an empty list. The document must therefore be an object
        // already, or null.
        Json& list = document[key];
        if (!list.is_array()) list = Json::array();
        bool named = false;
        for (const Json& entry : list) named = named || (entry.is_string() && entry.get_ref<const std::string&>() == extension);
        if (!named) list.push_back(std::string(extension));
    }
}

}  // namespace quelt_optimizer
