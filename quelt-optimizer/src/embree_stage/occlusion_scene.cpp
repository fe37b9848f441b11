#include "embree_stage/occlusion_scene.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "embree_stage/occlusion_filters.hpp"
#include "embree_stage/occlusion_passes.hpp"
#include "embree_stage/primitive_vertices.hpp"
#include "embree_stage/ray_scene.hpp"
#include "embree_stage/stop_token.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

// Denoising passes over the index neighbours of the main pass and of the
// detail pass, before the two are combined.
constexpr int kMainDenoisingPasses = 4;
constexpr int kDetailDenoisingPasses = 2;

}  // namespace

struct OcclusionScene::Data {
    std::vector<PrimVertices> prims;
    RayScene rays;
    // Per primitive and vertex, `faces_surface` (settled once, when asked).
    std::vector<std::vector<uint8_t>> facing;
};

OcclusionScene::OcclusionScene() : data_(std::make_unique<Data>()) {}
OcclusionScene::~OcclusionScene() = default;

Result<std::shared_ptr<const OcclusionScene>> OcclusionScene::build(const GlbData& glb, ProgressReporter& progress,
                                                                    bool settle_orientations) {
    progress.log("Preparing model...");
    const Json* accessors = member(glb.json, "accessors");
    if (accessors == nullptr || !accessors->is_array()) return Error("No accessors");

    // The flag, not a poll: a stop during the read or the copy ends the build
    // before its next step, and the reporter sees the calls it always saw.
    StopToken stop(progress);
    if (stop.stopped()) return Error("Cancelled");
    auto collected = collect_primitives(glb.json, glb.bin);
    if (!collected) return collected.take_error();
    return build(std::move(*collected), progress, settle_orientations);
}

Result<std::shared_ptr<const OcclusionScene>> OcclusionScene::build(std::vector<PrimVertices> primitives,
                                                                    ProgressReporter& progress,
                                                                    bool settle_orientations) {
    StopToken stop(progress);
    if (stop.stopped()) return Error("Cancelled");
    std::shared_ptr<OcclusionScene> scene(new OcclusionScene());
    scene->data_->prims = std::move(primitives);
    if (scene->data_->prims.empty()) {
        progress.log("No mesh primitives found, skipping vertex AO");
        return std::shared_ptr<const OcclusionScene>(std::move(scene));
    }
    progress.log("Building scene...");
    if (auto built = scene->data_->rays.build(scene->data_->prims, stop.flag()); !built) return built.take_error();
    if (settle_orientations) {
        // The distances of the test depend on the model's size only.
        const SceneQuantities q = scene_quantities(scene->data_->prims, 0.0f, false);
        for (const PrimVertices& prim : scene->data_->prims) {
            std::vector<uint8_t> facing(prim.positions.size());
            tbb::parallel_for(tbb::blocked_range<size_t>(0, facing.size()), [&](const tbb::blocked_range<size_t>& r) {
                if (stop.stopped()) return;
                for (size_t v = r.begin(); v != r.end(); ++v) {
                    facing[v] = faces_surface(scene->data_->rays, q, prim.positions[v], prim.normals[v]) ? 1 : 0;
                }
            });
            if (stop.poll()) return Error("Cancelled");
            scene->data_->facing.push_back(std::move(facing));
        }
    }
    return std::shared_ptr<const OcclusionScene>(std::move(scene));
}

Result<std::vector<PrimitiveOcclusion>> OcclusionScene::occlusion(const RaySettings& settings,
                                                                  ProgressReporter& progress) const {
    const std::vector<PrimVertices>& prims = data_->prims;
    const RayScene& rays = data_->rays;
    if (prims.empty()) return std::vector<PrimitiveOcclusion>{};
    const SceneQuantities q = scene_quantities(prims, settings.radius, settings.ground);

    progress.log("Calculating...");
    uint64_t total_vertices = 0;
    for (const PrimVertices& prim : prims) total_vertices += prim.positions.size();
    progress.start_stage("Calculating", total_vertices);
    const uint64_t granularity = std::max<uint64_t>(total_vertices / 100, 1);
    std::atomic<uint64_t> counter{0};
    StopToken stop(progress);

    const PassSetup main_pass{settings.rays, q.max_distance, 1, true, 2};
    const bool detail = settings.cavity > 0.0f;  // false for NaN
    const PassSetup detail_pass{
        settings.detail_rays != 0 ? settings.detail_rays : std::max<uint64_t>(settings.rays, 256) / 4,
        q.detail_radius, 7, false, 3};
    const Azimuths main_azimuths(main_pass.samples);
    const std::optional<Azimuths> detail_azimuths =
        detail ? std::optional<Azimuths>(std::in_place, detail_pass.samples) : std::nullopt;

    std::vector<PrimitiveOcclusion> results;
    results.reserve(prims.size());
    for (size_t index = 0; index < prims.size(); ++index) {
        const PrimVertices& prim = prims[index];
        if (stop.poll()) return Error("Cancelled");
        const size_t n = prim.positions.size();
        const uint8_t* facing = data_->facing.empty() ? nullptr : data_->facing[index].data();

        std::vector<uint8_t> main_values(n);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t v = range.begin(); v != range.end(); ++v) {
                if (stop.stopped()) {
                    main_values[v] = kStoppedValue;
                    continue;
                }
                main_values[v] = occlusion_at(rays, q, main_pass, main_azimuths, prim.positions[v], prim.normals[v],
                                              static_cast<uint32_t>(v), stop, facing ? facing[v] : -1);
                const uint64_t c = counter.fetch_add(1, std::memory_order_relaxed) + 1;
                if (c % granularity == 0) {
                    progress.advance(granularity);
                    stop.poll();
                }
            }
        });
        // Values a stop cut short must not reach the result.
        if (stop.poll()) return Error("Cancelled");

        progress.log("Smoothing...");
        for (int pass = 0; pass < kMainDenoisingPasses; ++pass) {
            main_values = denoise_vertex_ao(main_values, prim.indices, n);
        }

        std::vector<uint8_t> detail_values;
        if (detail) {
            progress.log("Detail pass...");
            detail_values.resize(n);
            tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& range) {
                for (size_t v = range.begin(); v != range.end(); ++v) {
                    detail_values[v] = stop.stopped() ? kStoppedValue
                                                      : occlusion_at(rays, q, detail_pass, *detail_azimuths,
                                                                     prim.positions[v], prim.normals[v],
                                                                     static_cast<uint32_t>(v), stop,
                                                                     facing ? facing[v] : -1);
                }
            });
            // A stop only ever turns on, so the token tells whether any value
            // was cut short.
            if (stop.stopped()) return Error("Cancelled");
            for (int pass = 0; pass < kDetailDenoisingPasses; ++pass) {
                detail_values = denoise_vertex_ao(detail_values, prim.indices, n);
            }
        }

        std::vector<uint8_t> values(n);
        for (size_t v = 0; v < n; ++v) {
            values[v] = ao::combine_occlusion(main_values[v], detail, detail ? detail_values[v] : 0, settings.cavity);
        }
        if (settings.softening_passes > 0) {
            progress.log("Extra smoothing...");
            for (uint64_t pass = 0; pass < settings.softening_passes; ++pass) {
                values = soften_vertex_ao(values, prim.normals, prim.indices, n);
            }
        }
        results.push_back({prim.mesh_index, prim.primitive_index, std::move(values), prim.colours});
    }
    progress.finish_stage();
    return results;
}

}  // namespace quelt_optimizer
