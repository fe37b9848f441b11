/*
 * Turns a model's primitives into a ray scene once and then bakes per-vertex occlusion, thickness
 * or curvature from it, each as one entry per primitive. Both build overloads end in assemble,
 * which stores the primitives, builds the ray structure over them and can settle normal
 * orientations; afterwards the scene is handed out const, so one scene serves several bakes.
 * Occlusion and thickness run through measure, which picks the points to bake and sends them
 * through bake_values to bake_points for casting, filtering and combining. Curvature casts no
 * rays. All three end by merging the entries of placed instances.
 */
#include "embree_stage/occlusion_scene.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

#include "embree_stage/area_samples.hpp"
#include "embree_stage/curvature_map.hpp"
#include "embree_stage/node_placement.hpp"
#include "embree_stage/occlusion_filters.hpp"
#include "embree_stage/occlusion_passes.hpp"
#include "embree_stage/primitive_vertices.hpp"
#include "embree_stage/ray_scene.hpp"
#include "embree_stage/shared_positions.hpp"
#include "embree_stage/stop_token.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

// Denoising passes over the index neighbours of the main pass and of the
// detail pass, before the two are combined.
constexpr int kMainDenoisingPasses = 4;
constexpr int kDetailDenoisingPasses = 2;

}  // namespace

// Filled by assemble in the order of its members' needs: the primitives first, then the rays built
// from them, then the orientations found with those rays. facing is either empty or holds one
// vector per primitive, in the order of prims.
struct OcclusionScene::Data {
    std::vector<PrimVertices> prims;
    RayScene rays;
    // Per primitive and vertex, `faces_surface` (settled once, when asked).
    std::vector<std::vector<uint8_t>> facing;
    // True when the primitives came through place_primitives. It makes placed_quantities take the
    // short lengths from the largest part instead of the whole scene.
    bool placed = false;
};

namespace {

// What one run of the passes bakes: a primitive's vertices, or the
// positions its corners share.
struct PointSet {
    // Only references and a pointer are held, so the arrays must outlive the bake. Positions,
    // normals and facing share one index per point, and triangles holds indices into them.
    const std::vector<ao::Vec3>& positions;
    const std::vector<ao::Vec3>& normals;
    const std::vector<uint32_t>& triangles;
    const uint8_t* facing;  // settled orientations, or null
};

// One run serves all primitives of a bake, so the counter and the progress steps go on from one
// primitive to the next instead of starting again.
struct PassRun {
    const RayScene& rays;
    const SceneQuantities& q;
    const RaySettings& settings;
    ProgressReporter& progress;
    StopToken& stop;
    std::atomic<uint64_t>& counter;
    // Points between two progress reports: a hundredth of the bake's points, rounded down, but at
    // least 1 because the count is taken modulo this number. 250 points give 2, and 50 points give
    // 1.
    uint64_t granularity;
    bool thickness = false;  // see `PassSetup::thickness`
};

// The main pass (counted in the progress), its denoising, the detail pass
// and its denoising, their combination and the softening, over one set of
// points, in steps of T (bytes, or 16 bits). Fails only with "Cancelled".
template <class T>
Result<std::vector<T>> bake_points(const PassRun& run, const PointSet& points, uint64_t& main_rays) {
    const RaySettings& settings = run.settings;
    const SceneQuantities& q = run.q;
    StopToken& stop = run.stop;
    const size_t n = points.positions.size();
    const bool adaptive = settings.max_error > 0.0f;
    // A max_error that is negative, zero or NaN becomes 0 here, which gives the fixed ray count.
    // The value must agree with the flag that main_azimuths is built with below.
    const PassSetup main_pass{settings.rays, q.max_distance, 1, true, 2, settings.model,
                              adaptive ? settings.max_error : 0.0f, run.thickness};
    const bool detail = !run.thickness && settings.cavity > 0.0f;  // false for NaN
    // Without a count of its own the detail pass casts a quarter of the main pass's rays, but at
    // least 64: 1024 rays give 256, while 100 rays give 256 / 4 = 64. Its max_error is 0, so its
    // count stays fixed even when the main pass is adaptive.
    const PassSetup detail_pass{
        settings.detail_rays != 0 ? settings.detail_rays : std::max<uint64_t>(settings.rays, 256) / 4,
        q.detail_radius, 7, false, 3, settings.model, 0.0f};
    // The azimuth sequence has to follow the sampling mode. Adaptive sampling already takes the
    // polar angle from radical_inverse, so azimuths from that same sequence would tie the two
    // angles together and leave most of the hemisphere without rays. The tables are filled before
    // the loops and only read by the threads.
    const Azimuths main_azimuths(main_pass.samples, adaptive);
    const std::optional<Azimuths> detail_azimuths =
        detail ? std::optional<Azimuths>(std::in_place, detail_pass.samples) : std::nullopt;

    // surroundings keeps a pointer to the fans, so both live at function scope and outlast the
    // main and the detail loop, which share them.
    std::optional<VertexFans> fans;
    Surroundings surroundings;
    if (settings.area_samples) {
        fans = vertex_fans(points.positions, points.triangles);
        surroundings = {&*fans, &points.positions, &points.normals, &points.triangles};
    }
    const Surroundings* around = settings.area_samples ? &surroundings : nullptr;
    // With -1 the estimator settles the side itself, at the cost of one more ray per point and
    // pass where the model asks for it; thickness and the classic model do not use the answer.
    auto facing_of = [&](size_t v) { return points.facing != nullptr ? static_cast<int>(points.facing[v]) : -1; };

    // Filler for points reached after a stop. The check after each loop returns before a filter
    // could mix it into its neighbours.
    constexpr T kStopped = std::numeric_limits<T>::max();
    std::vector<T> main_values(n);
    std::atomic<uint64_t> rays_cast{0};
    // Each task writes only the slots of its own range, and a point's rays depend on its index v
    // in this set, so the values are the same however the range is split among threads.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& range) {
        // Rays are tallied locally and added once per range, which keeps the threads from
        // contending for the shared total at each point.
        uint64_t cast = 0;
        for (size_t v = range.begin(); v != range.end(); ++v) {
            if (stop.stopped()) {
                main_values[v] = kStopped;
                continue;
            }
            const VertexEstimate e = estimate_occlusion(run.rays, q, main_pass, main_azimuths, points.positions[v],
                                                        points.normals[v], static_cast<uint32_t>(v), stop,
                                                        facing_of(v), around);
            main_values[v] = e.as<T>();
            cast += e.rays;
            // fetch_add gives each thread a different count, so each multiple of the granularity
            // is seen once and reported once, whichever thread reaches it. With 299 points and
            // steps of 2 the reports add up to 298; the last point is left to finish_stage. The
            // reporter is called from worker threads here.
            const uint64_t c = run.counter.fetch_add(1, std::memory_order_relaxed) + 1;
            if (c % run.granularity == 0) {
                run.progress.advance(run.granularity);
                stop.poll();
            }
        }
        rays_cast.fetch_add(cast, std::memory_order_relaxed);
    });
    // Values a stop cut short must not reach the result.
    if (stop.poll()) return Error("Cancelled");
    // Added to, not assigned, because the caller passes the same total for one primitive after
    // another. Rays of the detail pass are not part of it.
    main_rays += rays_cast.load();

    // Area samples filter by distance (area_samples.hpp), vertices by hops.
    auto denoise = [&](const std::vector<T>& values, float ray_length) {
        // The smoothing distance follows the ray length of the pass being filtered, so the detail
        // pass is smoothed over its own, separate reach.
        return settings.area_samples ? denoise_by_distance(values, points.positions, points.triangles, n,
                                                           smoothing_distance(ray_length))
                                     : denoise_vertex_ao(values, points.triangles, n);
    };
    run.progress.log("Smoothing...");
    // The classic model is chosen to match a renderer, whose AO is the value
    // at the point itself: averaging neighbours would spread a crease's
    // darkness onto open surface the renderer leaves at 1.
    const int main_denoising =
        settings.model == AoModel::Classic && !run.thickness ? 0 : kMainDenoisingPasses;
    for (int pass = 0; pass < main_denoising; ++pass) main_values = denoise(main_values, q.max_distance);
    if (settings.area_samples) main_values = fit_to_interpolation(main_values, points.positions, points.triangles, n);

    std::vector<T> detail_values;
    if (detail) {
        run.progress.log("Detail pass...");
        detail_values.resize(n);
        // Unlike the main loop, this one neither counts points nor polls the reporter; it reads
        // the stop flag alone. The progress total therefore covers each point once although two
        // passes visit it.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t v = range.begin(); v != range.end(); ++v) {
                detail_values[v] = stop.stopped()
                                       ? kStopped
                                       : estimate_occlusion(run.rays, q, detail_pass, *detail_azimuths,
                                                            points.positions[v], points.normals[v],
                                                            static_cast<uint32_t>(v), stop, facing_of(v), around)
                                             .template as<T>();
            }
        });
        // A stop only ever turns on, so the token tells whether any value
        // was cut short.
        if (stop.stopped()) return Error("Cancelled");
        // These passes run for the classic model as well, whose main pass is left as cast.
        for (int pass = 0; pass < kDetailDenoisingPasses; ++pass) {
            detail_values = denoise(detail_values, q.detail_radius);
        }
        if (settings.area_samples) {
            detail_values = fit_to_interpolation(detail_values, points.positions, points.triangles, n);
        }
    }

    std::vector<T> values(n);
    for (size_t v = 0; v < n; ++v) {
        // Without a detail pass detail_values is empty and must not be indexed, so a zero stands
        // in its place.
        values[v] = ao::combine_as<T>(main_values[v], detail, detail ? detail_values[v] : T{0}, settings.cavity);
    }
    if (settings.softening_passes > 0) {
        run.progress.log("Extra smoothing...");
        for (uint64_t pass = 0; pass < settings.softening_passes; ++pass) {
            // Softening works on the combined values, so it also spreads what the detail pass
            // added. Each round reads the result of the one before, and area samples use the main
            // pass's reach throughout.
            values = settings.area_samples
                         ? soften_by_distance(values, points.positions, points.normals, points.triangles, n,
                                              smoothing_distance(q.max_distance))
                         : soften_vertex_ao(values, points.normals, points.triangles, n);
        }
    }
    return values;
}

// A bake's values: bytes, and with 16-bit precision the values they are
// rounded from.
struct PointValues {
    std::vector<uint8_t> bytes;
    // Empty for a byte bake; spread_to_corners tests this to decide whether a primitive gets
    // 16-bit values.
    std::vector<uint16_t> fine;
};

// The nearest byte of each 16-bit value.
std::vector<uint8_t> nearest_bytes(const std::vector<uint16_t>& fine) {
    std::vector<uint8_t> bytes(fine.size());
    // Adding 32767, half the divisor rounded down, turns the integer division into rounding: 32767
    // gives 127, 32768 gives 128 and 65535 gives 255. The largest sum, 65535 * 255 + 32767, fits
    // in 32 bits.
    for (size_t v = 0; v < fine.size(); ++v) bytes[v] = static_cast<uint8_t>((fine[v] * 255u + 32767u) / 65535u);
    return bytes;
}

// A precision other than 16 bakes bytes. At 16 bits the filters all run on the fine values and the
// bytes are rounded from the end result, so the two outputs agree with each other, but the bytes
// can differ slightly from those of a byte bake, which drops fractions along the way.
Result<PointValues> bake_values(const PassRun& run, const PointSet& points, uint64_t& main_rays) {
    if (run.settings.precision != 16) {
        auto bytes = bake_points<uint8_t>(run, points, main_rays);
        if (!bytes) return bytes.take_error();
        return PointValues{std::move(*bytes), {}};
    }
    auto fine = bake_points<uint16_t>(run, points, main_rays);
    if (!fine) return fine.take_error();
    std::vector<uint8_t> bytes = nearest_bytes(*fine);
    return PointValues{std::move(bytes), std::move(*fine)};
}

// A primitive's share of values found per shared position.
PrimitiveOcclusion spread_to_corners(const PointValues& values, const std::vector<uint32_t>& point_of,
                                     const PrimVertices& prim) {
    // point_of gives, for each vertex of the primitive, the index of its shared point. Vertices
    // with the same point receive the same value, which is what keeps a seam from showing.
    PrimitiveOcclusion out{prim.mesh_index, prim.primitive_index, std::vector<uint8_t>(point_of.size()), prim.colours, {}};
    for (size_t v = 0; v < point_of.size(); ++v) out.occlusion[v] = values.bytes[point_of[v]];
    if (!values.fine.empty()) {
        out.fine.resize(point_of.size());
        for (size_t v = 0; v < point_of.size(); ++v) out.fine[v] = values.fine[point_of[v]];
    }
    return out;
}

// The ray lengths of a scene; for a placed scene, the lengths that follow
// the surfaces' scale (the offset a ray starts at, the distance that settles
// a normal's side, the detail pass's reach) come from its largest part, not
// from the whole scene: parts spread far apart must not lift rays off their
// surfaces farther than each part alone would.
SceneQuantities placed_quantities(const std::vector<PrimVertices>& prims, float radius, bool ground, bool placed) {
    // The main ray length and the ground stay as the whole scene gives them, so placed parts still
    // darken one another across the gaps between them.
    SceneQuantities q = scene_quantities(prims, radius, ground);
    if (!placed) return q;
    float largest = 0.0f;
    for (const PrimVertices& prim : prims) {
        // The box starts from the first position, so each primitive must have at least one.
        ao::Vec3 lo = prim.positions.front(), hi = prim.positions.front();
        for (const ao::Vec3& p : prim.positions) {
            // fmin and fmax return the other operand when one is NaN, so a single NaN coordinate
            // does not spoil the box. A box that still ends up without a finite diagonal is passed
            // over below.
            for (int k = 0; k < 3; ++k) lo[k] = std::fmin(lo[k], p[k]), hi[k] = std::fmax(hi[k], p[k]);
        }
        const float d = ao::length({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        if (std::isfinite(d)) largest = std::fmax(largest, d);
    }
    // Two parts with a diagonal of 2, placed 100 apart, give an offset of 0.0002 and a reach of
    // 0.01 for both the orientation test and the detail pass, the same as either part would alone.
    q.epsilon = largest * 0.0001f;
    q.orientation = 50.0f * q.epsilon;
    q.detail_radius = largest * 0.005f;
    return q;
}

// Entries for one primitive's placed instances, which follow each other,
// become one: the mean of their values, rounded to the nearest.
std::vector<PrimitiveOcclusion> merge_instances(std::vector<PrimitiveOcclusion> results) {
    std::vector<PrimitiveOcclusion> merged;
    size_t i = 0;
    while (i < results.size()) {
        size_t j = i + 1;
        // Only neighbours in the list are compared, so the copies of a primitive have to be
        // adjacent. The size test lets the sums below index each copy with the first one's vertex
        // numbers.
        while (j < results.size() && results[j].mesh_index == results[i].mesh_index &&
               results[j].primitive_index == results[i].primitive_index &&
               results[j].occlusion.size() == results[i].occlusion.size()) {
            ++j;
        }
        if (j - i > 1) {
            const uint64_t copies = j - i;
            std::vector<uint8_t>& values = results[i].occlusion;
            for (size_t v = 0; v < values.size(); ++v) {
                uint64_t sum = 0;
                for (size_t k = i; k < j; ++k) sum += results[k].occlusion[v];
                // Adding half the number of copies rounds to the nearest, halves upwards: 10 and
                // 13 give (23 + 1) / 2 = 12, and 10, 10 and 11 give (31 + 1) / 3 = 10. The mean
                // overwrites the first copy, whose indices and colours the merged entry keeps.
                values[v] = static_cast<uint8_t>((sum + copies / 2) / copies);
            }
            std::vector<uint16_t>& fine = results[i].fine;
            for (size_t v = 0; v < fine.size(); ++v) {
                uint64_t sum = 0;
                // The fine values are averaged on their own, not derived from the bytes. Entries
                // of one bake have them either all filled or all empty, so the first copy's size
                // holds for the rest.
                for (size_t k = i; k < j; ++k) sum += results[k].fine[v];
                fine[v] = static_cast<uint16_t>((sum + copies / 2) / copies);
            }
        }
        merged.push_back(std::move(results[i]));
        i = j;
    }
    return merged;
}

}  // namespace

OcclusionScene::OcclusionScene() : data_(std::make_unique<Data>()) {}
// Defaulted here because Data is complete at this point; a unique_ptr cannot delete an incomplete
// type.
OcclusionScene::~OcclusionScene() = default;

bool OcclusionScene::placed() const { return data_->placed; }

Result<std::shared_ptr<const OcclusionScene>> OcclusionScene::build(const GlbData& glb, ProgressReporter& progress,
                                                                    bool settle_orientations, bool place_nodes) {
    progress.log("Preparing model...");
    const Json* accessors = member(glb.json, "accessors");
    if (accessors == nullptr || !accessors->is_array()) return Error("No accessors");

    // The flag, not a poll: a stop during the read or the copy ends the build
    // before its next step, and the reporter sees the calls it always saw.
    StopToken stop(progress);
    if (stop.stopped()) return Error("Cancelled");
    auto collected = collect_primitives(glb.json, glb.bin);
    if (!collected) return collected.take_error();
    if (!place_nodes) return assemble(std::move(*collected), progress, settle_orientations, false);
    // Placement can return a primitive several times, once per instance, and these copies are what
    // merge_instances later folds back into one entry.
    return assemble(place_primitives(glb.json, *collected), progress, settle_orientations, true);
}

Result<std::shared_ptr<const OcclusionScene>> OcclusionScene::build(std::vector<PrimVertices> primitives,
                                                                    ProgressReporter& progress,
                                                                    bool settle_orientations) {
    return assemble(std::move(primitives), progress, settle_orientations, false);
}

// Either returns a finished scene or an error: on a failure or a stop the half-built scene is
// dropped with its pointer, so a caller never holds one with missing rays or only some
// orientations.
Result<std::shared_ptr<const OcclusionScene>> OcclusionScene::assemble(std::vector<PrimVertices> primitives,
                                                                       ProgressReporter& progress,
                                                                       bool settle_orientations, bool placed) {
    StopToken stop(progress);
    if (stop.stopped()) return Error("Cancelled");
    std::shared_ptr<OcclusionScene> scene(new OcclusionScene());
    scene->data_->placed = placed;
    scene->data_->prims = std::move(primitives);
    // A model without primitives is a success, not an error. Its rays are never built, which is
    // why the bakes return an empty list before they touch them.
    if (scene->data_->prims.empty()) {
        progress.log("No mesh primitives found, skipping vertex AO");
        return std::shared_ptr<const OcclusionScene>(std::move(scene));
    }
    progress.log("Building scene...");
    if (auto built = scene->data_->rays.build(scene->data_->prims, stop.flag()); !built) return built.take_error();
    if (settle_orientations) {
        // The distances of the test depend on the model's size only.
        const SceneQuantities q = placed_quantities(scene->data_->prims, 0.0f, false, scene->data_->placed);
        for (const PrimVertices& prim : scene->data_->prims) {
            // One byte per vertex lets threads write neighbouring entries at once; packed bits
            // would share bytes between threads.
            std::vector<uint8_t> facing(prim.positions.size());
            tbb::parallel_for(tbb::blocked_range<size_t>(0, facing.size()), [&](const tbb::blocked_range<size_t>& r) {
                // Skipped ranges stay 0, which would read as a settled answer, so the poll after
                // the loop has to end the build before the vector is stored.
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
                                                                  ProgressReporter& progress,
                                                                  OcclusionStats* stats) const {
    return measure(settings, progress, stats, false);
}

Result<std::vector<PrimitiveOcclusion>> OcclusionScene::thickness(const RaySettings& settings,
                                                                  ProgressReporter& progress,
                                                                  OcclusionStats* stats) const {
    return measure(settings, progress, stats, true);
}

// Works on shared positions whatever the bake settings, so seams match. The radius acts only
// through max_distance, and the settled orientations are not used.
Result<std::vector<PrimitiveOcclusion>> OcclusionScene::curvature(float radius, ProgressReporter& progress,
                                                                  int precision) const {
    const std::vector<PrimVertices>& prims = data_->prims;
    if (prims.empty()) return std::vector<PrimitiveOcclusion>{};
    StopToken stop(progress);
    if (stop.poll()) return Error("Cancelled");
    progress.log("Curvature...");
    const SharedPositions shared = share_positions(prims);
    const SceneQuantities q = placed_quantities(prims, radius, false, data_->placed);
    const std::vector<float> curvature =
        curvature_values(shared.positions, shared.normals, shared.triangles, q.max_distance);
    if (stop.poll()) return Error("Cancelled");
    PointValues values;
    values.bytes.resize(curvature.size());
    // Both precisions are rounded straight from the float, not one from the other: 0.5 gives 127.5
    // and so 128, and at 16 bits 32767.5 and so 32768. The casts rely on curvature lying between 0
    // and 1.
    for (size_t p = 0; p < curvature.size(); ++p) values.bytes[p] = static_cast<uint8_t>(std::lround(curvature[p] * 255.0f));
    if (precision == 16) {
        values.fine.resize(curvature.size());
        for (size_t p = 0; p < curvature.size(); ++p) {
            values.fine[p] = static_cast<uint16_t>(std::lround(curvature[p] * 65535.0f));
        }
    }
    std::vector<PrimitiveOcclusion> results;
    results.reserve(prims.size());
    for (size_t index = 0; index < prims.size(); ++index) {
        results.push_back(spread_to_corners(values, shared.point_of[index], prims[index]));
    }
    return merge_instances(std::move(results));
}

// The common path of occlusion and thickness, which differ in the flag alone. With seamless set,
// the whole model is baked as one set of shared points; otherwise each primitive is baked on its
// own, still against the rays of the entire scene.
Result<std::vector<PrimitiveOcclusion>> OcclusionScene::measure(const RaySettings& settings,
                                                                ProgressReporter& progress, OcclusionStats* stats,
                                                                bool thickness) const {
    const std::vector<PrimVertices>& prims = data_->prims;
    if (prims.empty()) return std::vector<PrimitiveOcclusion>{};
    // Thickness measures the model itself, so the ground is left out even when the settings ask
    // for it.
    const SceneQuantities q =
        placed_quantities(prims, settings.radius, settings.ground && !thickness, data_->placed);

    progress.log(thickness ? "Thickness..." : "Calculating...");
    std::optional<SharedPositions> shared;
    if (settings.seamless) shared = share_positions(prims);
    uint64_t total_points = 0;
    if (shared) {
        total_points = shared->positions.size();
    } else {
        for (const PrimVertices& prim : prims) total_points += prim.positions.size();
    }
    progress.start_stage(thickness ? "Thickness" : "Calculating", total_points);
    std::atomic<uint64_t> counter{0};
    StopToken stop(progress);
    const PassRun run{data_->rays,  q,       settings, progress, stop, counter, std::max<uint64_t>(total_points / 100, 1),
                      thickness};
    uint64_t main_rays = 0;

    std::vector<PrimitiveOcclusion> results;
    results.reserve(prims.size());
    if (shared) {
        if (stop.poll()) return Error("Cancelled");
        // The settled orientations belong to the primitives' own vertices, whose numbering does
        // not match the shared points, so null is passed and the estimator tests each point.
        auto values = bake_values(run, {shared->positions, shared->normals, shared->triangles, nullptr}, main_rays);
        if (!values) return values.take_error();
        for (size_t index = 0; index < prims.size(); ++index) {
            results.push_back(spread_to_corners(*values, shared->point_of[index], prims[index]));
        }
    } else {
        for (size_t index = 0; index < prims.size(); ++index) {
            const PrimVertices& prim = prims[index];
            if (stop.poll()) return Error("Cancelled");
            const uint8_t* facing = data_->facing.empty() ? nullptr : data_->facing[index].data();
            auto values = bake_values(run, {prim.positions, prim.normals, prim.indices, facing}, main_rays);
            if (!values) return values.take_error();
            results.push_back(
                {prim.mesh_index, prim.primitive_index, std::move(values->bytes), prim.colours, std::move(values->fine)});
        }
    }
    progress.finish_stage();
    // Written only when the bake succeeds. The points are counted before instances merge, so each
    // placed copy adds its own unless shared positions are in use.
    if (stats != nullptr) *stats = {total_points, main_rays};
    return merge_instances(std::move(results));
}

}  // namespace quelt_optimizer
