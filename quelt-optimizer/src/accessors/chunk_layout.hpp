// Laying the binary chunk out again from the buffer views that stay.
//
// Decoding compressed data or dropping images leaves bytes in the chunk that
// nothing names any more; a written file should carry only what the
// document references.
#pragma once

#include <vector>

#include "glb/glb.hpp"

namespace quelt_optimizer {

// Every place where the document names a buffer view that this program
// knows of: accessors (and the two views of a sparse accessor) and images.
// `visit(owner, key)` is called with the object and the member's key.
template <class Fn>
void for_each_view_reference(Json& document, Fn&& visit) {
    if (!document.is_object()) return;
    if (auto accessors = document.find("accessors"); accessors != document.end() && accessors->is_array()) {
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
    if (auto images = document.find("images"); images != document.end() && images->is_array()) {
        for (Json& image : *images) {
            if (image.is_object()) visit(image, "bufferView");
        }
    }
}

// One flag per buffer view: true where nothing in `for_each_view_reference`
// names it. Empty when the document has no view list.
std::vector<bool> unreferenced_views(Json& document);

// Copies the bytes of every buffer view not marked in `dropped` (indexed
// like `bufferViews`; shorter means "keep") into a fresh chunk, each at the
// next multiple of four, and renumbers the views the accessors and images
// name. Views that lie past the chunk's end keep their entry with the bytes
// that exist. Buffer 0's length follows the new chunk. A reference to a
// dropped view is left as it was: callers drop only views nothing names.
void repack_binary_chunk(GlbData& glb, const std::vector<bool>& dropped);

}  // namespace quelt_optimizer
