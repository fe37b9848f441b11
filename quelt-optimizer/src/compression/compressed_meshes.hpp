// Models whose mesh data is compressed: read as plain data, written compressed.
//
// Every route reads a model with `read_glb` and then `decode_compressed_meshes`,
// so the stages only ever see plain accessors (quantized ones included: the
// accessor readers take them). A document without compression keeps every
// byte.
#pragma once

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

// Checks the document's required extensions (see known_extensions.hpp), then
// decodes EXT_meshopt_compression views and KHR_draco_mesh_compression
// primitives. The decoded document names neither extension, drops the
// meshopt fallback buffers and carries in its binary chunk only the data its
// views hold (the compressed bytes are gone). Failures name the extension
// and the view or primitive; on failure the document must be dropped.
Result<void> decode_compressed_meshes(GlbData& glb);

}  // namespace quelt_optimizer
