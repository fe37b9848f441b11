/*
 * Builds the scene, finds the occlusion and writes it as colours, in that order; the first failure
 * ends the bake and hands its error to the caller.
 */
#include "embree_stage/vertex_ao.hpp"

namespace quelt_optimizer {

Result<void> run_vertex_ao(GlbData& glb, const RaySettings& rays, const ColourSettings& colour,
                           ProgressReporter& progress, std::vector<PrimitiveOcclusion>* occlusion_out) {
    auto scene = OcclusionScene::build(glb, progress, false, rays.place_nodes);
    if (!scene) return scene.take_error();
    auto occlusion = (*scene)->occlusion(rays, progress);
    if (!occlusion) return occlusion.take_error();
    // Copied before the write, so the caller has it even if writing fails.
    if (occlusion_out != nullptr) *occlusion_out = *occlusion;
    if (occlusion->empty()) return {};
    progress.log("Writing...");
    if (auto written = write_occlusion_colours(glb, *occlusion, colour); !written) return written.take_error();
    progress.log("Done");
    return {};
}

}  // namespace quelt_optimizer
