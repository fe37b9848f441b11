// A document's primitives placed, in their meshes' own coordinates, in one
// ray scene for any number of bakes with any settings: a live session keeps
// one while the user moves sliders, so that a pass costs its rays and not
// the reading and the scene building. Primitives occlude each other.
#pragma once

#include <memory>
#include <vector>

#include "embree_stage/bake_settings.hpp"
#include "embree_stage/primitive_occlusion.hpp"
#include "embree_stage/primitive_vertices.hpp"
#include "error/error.hpp"
#include "glb/glb.hpp"
#include "progress/progress_reporter.hpp"

namespace quelt_optimizer {

// What a bake cost, for benchmarks and for checking adaptive sampling.
struct OcclusionStats {
    uint64_t points = 0;     // the places rays were cast from (vertices, or shared positions)
    uint64_t main_rays = 0;  // rays of the main pass, over all points
};

// Does not refer to the document once built. Immutable: passes may share it
// from several threads.
class OcclusionScene {
public:
    // Fails on a primitive that cannot be read (naming it) or an Embree
    // failure; "Cancelled" when the reporter's flag is up meanwhile. With
    // `settle_orientations`, each vertex's normal orientation (a ray per
    // vertex, the same in every pass) is settled here once, for scenes that
    // serve many passes.
    // With `place_nodes`, the primitives are placed by the document's nodes
    // (node_placement.hpp) and the occlusion of a mesh's instances is
    // averaged per vertex.
    static Result<std::shared_ptr<const OcclusionScene>> build(const GlbData& glb, ProgressReporter& progress,
                                                               bool settle_orientations = false,
                                                               bool place_nodes = false);
    // The same from primitives read already (see primitive_vertices.hpp);
    // every index must name a vertex of its primitive.
    static Result<std::shared_ptr<const OcclusionScene>> build(std::vector<PrimVertices> primitives,
                                                               ProgressReporter& progress,
                                                               bool settle_orientations = false);
    ~OcclusionScene();
    OcclusionScene(const OcclusionScene&) = delete;
    OcclusionScene& operator=(const OcclusionScene&) = delete;

    // The occlusion of every primitive that takes part, in document order;
    // an empty list when there is none. For every vertex, rays over the
    // hemisphere of its normal (main pass, denoised) and, when the cavity is
    // above 0, over a short range (detail pass, denoised), combined and then
    // softened. Fails with "Cancelled" when the reporter says so.
    // `settings.place_nodes` is not read here: placement is the scene's.
    Result<std::vector<PrimitiveOcclusion>> occlusion(const RaySettings& settings, ProgressReporter& progress,
                                                      OcclusionStats* stats = nullptr) const;

    // The thickness of every primitive, as `occlusion` gives occlusion (the
    // same radius, rays, sequence and options) but from just inside the
    // surface, around the inverted normal: a byte per vertex, thin places
    // bright (see `PassSetup::thickness`). The detail pass and the ground
    // take no part.
    Result<std::vector<PrimitiveOcclusion>> thickness(const RaySettings& settings, ProgressReporter& progress,
                                                      OcclusionStats* stats = nullptr) const;

    // The curvature of every primitive from the shape alone
    // (curvature_map.hpp), over the positions its corners share, with
    // `radius` a fraction of the scene's diagonal; with `precision` 16, in
    // 16-bit steps besides bytes. No rays.
    Result<std::vector<PrimitiveOcclusion>> curvature(float radius, ProgressReporter& progress,
                                                      int precision = 8) const;

    // Whether the primitives were placed by their nodes.
    bool placed() const;

private:
    OcclusionScene();
    Result<std::vector<PrimitiveOcclusion>> measure(const RaySettings& settings, ProgressReporter& progress,
                                                    OcclusionStats* stats, bool thickness) const;
    static Result<std::shared_ptr<const OcclusionScene>> assemble(std::vector<PrimVertices> primitives,
                                                                  ProgressReporter& progress, bool settle_orientations,
                                                                  bool placed);
    struct Data;
    std::unique_ptr<Data> data_;
};

}  // namespace quelt_optimizer
