// Occlusion into COLOR_0: the brightness factor of every vertex applied to
// its own colour (or to white), written as a new accessor of normalised
// unsigned bytes, VEC4, per primitive.
#pragma once

#include <vector>

#include "embree_stage/bake_settings.hpp"
#include "embree_stage/primitive_occlusion.hpp"
#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

// The colour of every vertex: its brightness factor (occlusion weighed by the
// intensity, at least the minimum, at most 1) applied to its own colour, or
// to white with full alpha. The bake writes exactly these bytes.
std::vector<Rgba> occlusion_colours(const PrimitiveOcclusion& prim, const ColourSettings& colour);

// Whether occlusion found for a document fits this one: the same primitives
// with as many vertices each (a file may change between a bake and a write).
bool occlusion_fits(const GlbData& glb, const std::vector<PrimitiveOcclusion>& occlusion);

// Every primitive's colours appended as its new COLOR_0 and the buffer's
// length set; an empty list leaves the document alone.
Result<void> write_occlusion_colours(GlbData& glb, const std::vector<PrimitiveOcclusion>& occlusion,
                                     const ColourSettings& colour);

}  // namespace quelt_optimizer
