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

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "error/error.hpp"
#include "glb/glb.hpp"
#include "progress/progress_reporter.hpp"

namespace quelt_optimizer {

using Rgba = std::array<uint8_t, 4>;

// What the rays found for one primitive, before it became colours: an
// occlusion byte per vertex (255 open, 0 fully occluded), smoothed and
// combined with the detail pass, and the COLOR_0 the primitive had (as
// RGBA bytes), if any. Intensity and the minimum act only on the way to
// colours, so a result can be shown at other values without casting rays.
struct PrimitiveOcclusion {
    size_t mesh_index = 0;
    size_t primitive_index = 0;
    std::vector<uint8_t> occlusion;
    std::optional<std::vector<Rgba>> base_colours;
};

// The colour of every vertex: its brightness factor (occlusion weighed by
// `intensity`, at least `minimum`, at most 1) applied to its own colour, or
// to white with full alpha. The bake writes exactly these bytes.
std::vector<Rgba> occlusion_colours(const PrimitiveOcclusion& prim, float intensity, float minimum);

// The first half of `run_vertex_ao`: the occlusion of every primitive that
// takes part, in document order, leaving the document untouched. An empty
// list when there is no primitive (nothing is written then). Same failures.
// `detail_rays`, when not 0, replaces the detail pass's own ray count (a
// quarter of `rays`, at least 64): previews with few rays keep the detail
// pass in proportion.
Result<std::vector<PrimitiveOcclusion>> bake_vertex_occlusion(const GlbData& glb, uint64_t rays,
                                                              uint64_t extra_smoothing, ProgressReporter& progress,
                                                              float radius, float cavity_strength, bool ground,
                                                              uint64_t detail_rays = 0);

// Whether occlusion found for a document fits this one: the same primitives
// with as many vertices each (a file may change between a bake and a write).
bool occlusion_fits(const GlbData& glb, const std::vector<PrimitiveOcclusion>& occlusion);

// A document's primitives placed in one ray scene, for any number of bakes
// with any settings: a live session keeps one while the user moves sliders,
// so that a pass costs its rays and not the reading and the scene building.
// Does not refer to the document once built. Immutable: passes may share it
// from several threads.
class OcclusionScene {
public:
    // Fails as `bake_vertex_occlusion` fails before casting rays. With
    // `settle_orientations`, each vertex's normal orientation (a ray per
    // vertex, the same in every pass) is settled here once, for scenes that
    // serve many passes; "Cancelled" when the reporter says so meanwhile.
    static Result<std::shared_ptr<const OcclusionScene>> build(const GlbData& glb, ProgressReporter& progress,
                                                               bool settle_orientations = false);
    ~OcclusionScene();
    OcclusionScene(const OcclusionScene&) = delete;
    OcclusionScene& operator=(const OcclusionScene&) = delete;

    // What `bake_vertex_occlusion` gives for the document with these settings.
    Result<std::vector<PrimitiveOcclusion>> occlusion(uint64_t rays, uint64_t extra_smoothing,
                                                      ProgressReporter& progress, float radius,
                                                      float cavity_strength, bool ground,
                                                      uint64_t detail_rays = 0) const;

private:
    OcclusionScene();
    struct Data;
    std::unique_ptr<Data> data_;
};

// The second half: every primitive's colours appended as its new COLOR_0
// and the buffer's length set; an empty list leaves the document alone.
Result<void> write_occlusion_colours(GlbData& glb, const std::vector<PrimitiveOcclusion>& occlusion, float intensity,
                                     float minimum);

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
// Fails with "Cancelled" when `progress.is_cancelled()` turns true. Colours
// are written only once every primitive is done, so a cancelled or failed
// bake leaves the container unchanged, except where the error says that a
// result was half written.
// `occlusion_out`, when given, receives what `bake_vertex_occlusion` found.
Result<void> run_vertex_ao(GlbData& glb, uint64_t rays, uint64_t extra_smoothing, ProgressReporter& progress,
                           float radius, float intensity, float minimum, float cavity_strength,
                           bool ground = false, std::vector<PrimitiveOcclusion>* occlusion_out = nullptr);

}  // namespace quelt_optimizer
