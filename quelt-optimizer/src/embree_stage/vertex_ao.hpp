// The vertex ambient-occlusion bake.
//
// Every mesh primitive of the document is placed, in its mesh's own
// coordinates, into one shared Embree scene, so primitives occlude each
// other. For every vertex, rays are cast over the hemisphere of its normal
// (main pass) and, when the cavity strength is above 0, over a short range
// (detail pass); the values are smoothed, combined, turned into a brightness
// factor and written as a new COLOR_0 accessor (normalised unsigned bytes,
// VEC4) per primitive: grey, or the primitive's existing colours darkened.
//
// The sample directions come from a fixed low-discrepancy sequence: the same
// document and parameters give the same bytes every time, whatever the number
// of threads. Rays are cast on the process-wide oneTBB pool.
#pragma once

#include <cstdint>

#include "error/error.hpp"
#include "glb/glb.hpp"
#include "progress/progress_reporter.hpp"

namespace quelt_optimizer {

// Bakes AO into `glb` in place.
//  rays               main-pass rays per vertex (0: every vertex fully open)
//  extra_smoothing    normal-aware smoothing passes after the combination
//  radius             main-pass ray length as a fraction of the scene diagonal
//  intensity          how strongly occlusion darkens
//  minimum            lower bound of the brightness factor
//  cavity_strength    weight of the detail pass; 0 or less (or NaN) skips it
//  ground             a horizontal floor at the lowest point joins the rays
//                     (never the output): faces near it darken, faces lying
//                     on it are fully occluded from below
// Fails with "Cancelled" when `progress.is_cancelled()` turns true; results of
// primitives finished before that are already in the container, which the
// caller then discards. The container is otherwise unchanged on failure,
// except where the error says that a result was half written.
Result<void> run_vertex_ao(GlbData& glb, uint64_t rays, uint64_t extra_smoothing, ProgressReporter& progress,
                           float radius, float intensity, float minimum, float cavity_strength,
                           bool ground = false);

}  // namespace quelt_optimizer
