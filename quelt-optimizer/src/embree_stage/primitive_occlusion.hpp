// What the rays found for one primitive, before it became colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quelt_optimizer {

using Rgba = std::array<uint8_t, 4>;

// An occlusion byte per vertex (255 open, 0 fully occluded), denoised and
// combined with the detail pass, and the COLOR_0 the primitive had (as RGBA
// bytes), if any. Intensity and the minimum act only on the way to colours,
// so a result can be shown at other values without casting rays.
struct PrimitiveOcclusion {
    size_t mesh_index = 0;
    size_t primitive_index = 0;
    std::vector<uint8_t> occlusion;
    std::optional<std::vector<Rgba>> base_colours;
    // With 16-bit precision, the values in steps of 1/65535 that `occlusion`
    // rounds to bytes; empty otherwise.
    std::vector<uint16_t> fine;
};

}  // namespace quelt_optimizer
