// Decoding the primitives of KHR_draco_mesh_compression.
#pragma once

#include <cstddef>
#include <vector>

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

struct DracoDecoding {
    size_t primitives = 0;
    // The views that held compressed data, which nothing reads any more.
    std::vector<uint64_t> payload_views;
};

// Decodes every primitive that carries the extension: the accessors it
// names get their decoded data, appended to the binary chunk in the
// accessor's own component type (indices widen when the decoded vertex
// count needs it), and the primitive loses the extension. The decoded
// counts must be the accessors' counts. Fails, naming the primitive, on a
// malformed stream or description; the document is then left half decoded
// and must be dropped.
Result<DracoDecoding> decode_draco_primitives(GlbData& glb);

}  // namespace quelt_optimizer
