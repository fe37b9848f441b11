// The vertex ambient-occlusion bake of a document.
//
// Every mesh primitive of the document is placed, in its mesh's own
// coordinates, into one shared ray scene, so primitives occlude each other
// (occlusion_scene.hpp); the occlusion found for every vertex becomes a new
// COLOR_0 accessor per primitive: grey, or the primitive's existing colours
// darkened (occlusion_colours.hpp).
//
// The sample directions come from a fixed low-discrepancy sequence: the same
// document and settings give the same bytes every time, whatever the number
// of threads. Rays are cast on the process-wide oneTBB pool.
#pragma once

#include <vector>

#include "embree_stage/bake_settings.hpp"
#include "embree_stage/occlusion_colours.hpp"
#include "embree_stage/occlusion_scene.hpp"
#include "error/error.hpp"
#include "glb/glb.hpp"
#include "progress/progress_reporter.hpp"

namespace quelt_optimizer {

// Bakes AO into `glb` in place. Fails with "Cancelled" when
// `progress.is_cancelled()` turns true. Colours are written only once every
// primitive is done, so a cancelled or failed bake leaves the container
// unchanged, except where the error says that a result was half written.
// `occlusion_out`, when given, receives the occlusion found (what
// `OcclusionScene::occlusion` gives), so that it can be written again at
// other colour settings.
Result<void> run_vertex_ao(GlbData& glb, const RaySettings& rays, const ColourSettings& colour,
                           ProgressReporter& progress, std::vector<PrimitiveOcclusion>* occlusion_out = nullptr);

}  // namespace quelt_optimizer
