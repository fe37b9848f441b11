/*
 * Finds the buffer views nothing names and rebuilds the chunk without the dropped ones. Both
 * functions reach the references through the same visitor, so what counts as named when choosing
 * is also what gets renumbered after the move.
 */
#include "accessors/chunk_layout.hpp"

#include <algorithm>
#include <optional>

#include "glb/json_members.hpp"

namespace quelt_optimizer {

std::vector<bool> unreferenced_views(Json& document) {
    std::vector<bool> unreferenced;
    const Json* views = member(document, "bufferViews");
    if (views == nullptr || !views->is_array()) return unreferenced;
    unreferenced.assign(views->size(), true);
    for_each_view_reference(document, [&](Json& owner, const char* key) {
        if (auto view = index_member(owner, key); view && *view < unreferenced.size()) unreferenced[static_cast<size_t>(*view)] = false;
    });
    return unreferenced;
}

void repack_binary_chunk(GlbData& glb, const std::vector<bool>& dropped) {
    Json& doc = glb.json;
    if (!doc.is_object()) return;
    auto views = doc.find("bufferViews");
    if (views == doc.end() || !views->is_array()) return;

    std::vector<uint8_t> chunk;
    Json kept = Json::array();
    // Stays empty for a dropped view, which is how the renumbering below knows to leave such a
    // reference alone.
    std::vector<std::optional<uint64_t>> new_index(views->size());
    const uint64_t size = glb.bin.size();
    for (size_t i = 0; i < views->size(); ++i) {
        if (i < dropped.size() && dropped[i]) continue;
        Json view = std::move((*views)[i]);
        while (chunk.size() % 4 != 0) chunk.push_back(0);
        if (view.is_object()) {
            const uint64_t offset = index_member(view, "byteOffset").value_or(0);
            const uint64_t length = index_member(view, "byteLength").value_or(0);
            const uint64_t new_offset = chunk.size();
            if (offset < size) {
                // Comparing with `size - offset` keeps a huge length from overflowing the sum.
                // With 100 bytes, offset 90 and length 20, the copy ends at 100.
                const uint64_t end = offset + std::min(length, size - offset);
                chunk.insert(chunk.end(), glb.bin.begin() + static_cast<std::ptrdiff_t>(offset),
                             glb.bin.begin() + static_cast<std::ptrdiff_t>(end));
            }
            view["byteOffset"] = new_offset;
        }
        new_index[i] = kept.size();
        kept.push_back(std::move(view));
    }
    *views = std::move(kept);
    glb.bin = std::move(chunk);
    // Has to follow the swap of the chunk, since the length is that of the new one.
    set_first_buffer_length(glb);
    for_each_view_reference(doc, [&](Json& owner, const char* key) {
        auto view = index_member(owner, key);
        // If view 1 of three is dropped, references to 2 become 1 and references to 0 stay.
        if (view && *view < new_index.size() && new_index[*view]) owner[key] = *new_index[*view];
    });
}

}  // namespace quelt_optimizer
