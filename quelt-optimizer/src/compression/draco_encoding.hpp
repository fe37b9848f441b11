// Writing mesh data with KHR_draco_mesh_compression.
#pragma once

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

// Quantization bits the encoder gets for each kind of float attribute (the
// library's own default is lossless). Integer attributes (byte colours,
// joints) are stored as they are, so a baked colour keeps every bit.
struct DracoBits {
    int position = 14;
    int normal = 10;
    int texcoord = 12;
    int float_colour = 16;
    int other = 16;
};

// Encodes every triangle-list primitive without morph targets: its
// attributes and indices become one Draco stream in the binary chunk, and
// its accessors lose their views, their counts following the decoded points
// (the encoder reorders and merges vertices). Accessors that other
// primitives or skins also read are copied first. Other primitives stay
// plain. `document` must hold plain data (decoded, no compression
// extension).
Result<void> encode_draco(GlbData& glb, const DracoBits& bits);

}  // namespace quelt_optimizer
