// Models whose mesh data is compressed: read as plain data, written compressed.
//
// Every route reads a model with `read_glb` and then `decode_compressed_meshes`,
// so the stages only ever see plain accessors (quantized ones included: the
// accessor readers take them). A document without compression keeps every
// byte.
#pragma once

#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

enum class MeshCodec { kNone, kMeshopt, kDraco };

// How a written model's meshes are stored. Without a codec the document is
// written as the stages left it.
struct CompressionSettings {
    MeshCodec codec = MeshCodec::kNone;
    // Bits of the position grid over the model's largest extent.
    int position_bits = 14;
};

inline constexpr int kMinPositionBits = 8;
inline constexpr int kMaxPositionBits = 16;

// "none", "meshopt", "draco"; nothing for any other text.
std::optional<MeshCodec> codec_named(std::string_view name);

// Checks the document's required extensions (see known_extensions.hpp), then
// decodes EXT_meshopt_compression views and KHR_draco_mesh_compression
// primitives. The decoded document names neither extension, drops the
// meshopt fallback buffers and carries in its binary chunk only the data its
// views hold (the compressed bytes are gone). Failures name the extension
// and the view or primitive; on failure the document must be dropped.
Result<void> decode_compressed_meshes(GlbData& glb);

// Compresses the meshes of a plain document as `settings` asks (see
// meshopt_encoding.hpp and draco_encoding.hpp for what each codec does);
// with no codec, or a document with no mesh data, nothing changes.
// Colours keep every bit they were written with.
Result<void> compress_meshes(GlbData& glb, const CompressionSettings& settings);

}  // namespace quelt_optimizer
