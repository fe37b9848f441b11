// The processing jobs behind the conversion, bake and simplify commands:
// read the input with `read_glb`, let one stage change the container, write
// the result. Every failure is one text made of the step's fixed prefix and
// the underlying message ("AO baking failed: Cancelled"); nothing is written
// unless every step before the write succeeded.
#pragma once

#include <cstdint>
#include <string>

#include "compression/compressed_meshes.hpp"
#include "embree_stage/vertex_ao.hpp"
#include "embree_stage/vertex_maps.hpp"
#include "error/error.hpp"
#include "glb/glb.hpp"
#include "progress/progress_reporter.hpp"

namespace quelt_app {

// Where a job writes. `create_dir`, when not empty, is created with its
// missing parents right before the write. `mode` is the written file's:
// private for the desktop's temporary folder. `compression` stores the
// written meshes compressed (off: the document as the stages left it).
struct JobOutput {
    std::string path;
    std::string create_dir;
    quelt_optimizer::FileMode mode = quelt_optimizer::FileMode::Shared;
    quelt_optimizer::CompressionSettings compression = {};
};

// Every job reads its input through `read_glb` with these limits. A job that
// runs out of memory fails with its step's prefix and "Out of memory".

// The size of what a job wrote, for reports: the vertices (POSITION counts)
// and triangles of every mesh primitive, and the file's bytes.
struct JobStats {
    uint64_t vertices = 0;
    uint64_t triangles = 0;
    uint64_t bytes = 0;
};

// Read and write back as GLB: "Failed to read: ", "Failed to write GLB: ".
// `progress`, when given, hears of each step; a conversion cannot be stopped
// half way (it is a read and a write).
quelt_optimizer::Result<void> convert_job(const std::string& input, const JobOutput& output,
                                          const quelt_optimizer::ImportOptions& import = {}, JobStats* stats = nullptr,
                                          quelt_optimizer::ProgressReporter* progress = nullptr);

// The bake command's parameters, as the page and the command line give them.
struct BakeParams {
    quelt_optimizer::RaySettings ray;
    quelt_optimizer::ColourSettings colour;
    // Which maps and where they go; the default multiplies AO into COLOR_0.
    quelt_optimizer::MapLayout maps;
};

// "Failed to read model: ", "AO baking failed: ", "Failed to write baked model: ".
// `maps`, when given, receives the raw per-vertex values of the bake.
quelt_optimizer::Result<void> bake_job(const std::string& input, const JobOutput& output, const BakeParams& params,
                                       quelt_optimizer::ProgressReporter& progress,
                                       const quelt_optimizer::ImportOptions& import = {}, JobStats* stats = nullptr,
                                       quelt_optimizer::BakedMaps* maps = nullptr);

// The ray scene of a model, read as the bake reads it, for previews that
// share it: "Failed to read model: ", "AO baking failed: ".
// With `place_nodes`, placed by the document's nodes.
quelt_optimizer::Result<std::shared_ptr<const quelt_optimizer::OcclusionScene>> occlusion_scene_job(
    const std::string& input, quelt_optimizer::ProgressReporter& progress, bool place_nodes = false);

// The bake's maps of a scene without writing anything, for previews: the
// detail pass casts a quarter of the main pass's rays, not the bake's at
// least 64. "AO baking failed: ".
quelt_optimizer::Result<quelt_optimizer::BakedMaps> preview_maps_job(const quelt_optimizer::OcclusionScene& scene,
                                                                    const BakeParams& params,
                                                                    quelt_optimizer::ProgressReporter& progress);

// Writes the bake of `input` from the maps that `bake_job` found for it, at
// `params.colour` (its ray settings and layout are those the maps were found
// with): the bytes `bake_job` writes with `params`, no ray cast. Same
// failure prefixes as `bake_job`.
quelt_optimizer::Result<void> write_bake_job(const std::string& input, const JobOutput& output,
                                             const quelt_optimizer::BakedMaps& maps, const BakeParams& params,
                                             JobStats* stats = nullptr);

// The simplify command's parameters and result.
struct SimplifyParams {
    std::string algorithm = "quadric";  // "meshopt" selects meshoptimizer
    float ratio = 0.5f;
    // The window shows what a cancelled simplification got done; the
    // command line writes complete results only.
    bool keep_partial_on_cancel = true;
};

// A fixed name: what a simplification answers, the written file and the
// triangle counts before and after (not a result type of the Result kind).
struct SimplifyResult {
    std::string path;
    uint64_t original_triangles = 0;
    uint64_t simplified_triangles = 0;
};

// "Failed to read model: ", "Simplification failed: ", "Failed to write
// simplified model: ". A cancelled simplification is not a failure when
// `keep_partial_on_cancel` is set: the partial result is written. Otherwise
// it fails with "Simplification failed: Cancelled" and writes nothing.
quelt_optimizer::Result<SimplifyResult> simplify_job(const std::string& input, const JobOutput& output,
                                                     const SimplifyParams& params,
                                                     quelt_optimizer::ProgressReporter& progress,
                                                     const quelt_optimizer::ImportOptions& import = {},
                                                     JobStats* stats = nullptr);

}  // namespace quelt_app
