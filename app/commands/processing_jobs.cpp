/*
 * Runs each job as a chain of steps on one in-memory model: read and prepare it, let a stage
 * change it in place, then hand it to a shared tail that compresses, counts and writes. A wrapper
 * around the steps puts the job's prefix before a failure and turns memory exhaustion into an
 * ordinary error; the first failed step ends the job. The scene and preview jobs stop before the
 * tail and answer their result in memory. Maps kept from a bake can later be coloured and written
 * on a fresh read of the same input.
 */
#include "app/commands/processing_jobs.hpp"

#include <algorithm>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "compression/compressed_meshes.hpp"
#include "embree_stage/vertex_ao.hpp"
#include "glb/glb.hpp"
#include "mesh_prep/mesh_prep.hpp"
#include "simplify_stage/simplify_stage.hpp"

namespace quelt_app {
namespace {

using quelt_optimizer::Error;
using quelt_optimizer::GlbData;
using quelt_optimizer::Result;

// The original error goes along as the second argument, so the new one carries more than the
// joined text. "AO baking failed: " and "Cancelled" give "AO baking failed: Cancelled".
Error prefixed(const char* prefix, const Error& error) { return Error(prefix + error.message(), error); }

// Runs one step of a job. A model too large for the memory at hand is that
// step's failure, never the end of the process.
template <class Body>
auto step(const char* prefix, Body&& body) -> decltype(body()) {
    // The return type is the body's own, so a successful result passes through untouched, and a
    // body must answer a Result kind that can be built from an Error. Exceptions other than the
    // two caught below travel on to the caller.
    try {
        auto result = body();
        if (!result) return prefixed(prefix, result.error());
        return result;
    } catch (const std::bad_alloc&) {
        return Error(std::string(prefix) + "Out of memory");
    } catch (const std::length_error&) {
        // Containers throw std::length_error when asked to grow past their maximum size, before
        // any allocation is tried; for the user that is the same failure.
        return Error(std::string(prefix) + "Out of memory");
    }
}

// Read leniently, like every reader of the document: members of the wrong
// kind count as absent.
JobStats count_document(const GlbData& glb) {
    // Only vertices and triangles are filled here; bytes stays 0 until the file has been written.
    JobStats stats;
    const quelt_optimizer::Json& doc = glb.json;
    auto count_of = [&](const quelt_optimizer::Json& index) -> uint64_t {
        // The const operator[] of the Json type must not be used with a missing key, so contains
        // has to be asked first. A negative or fractional index isn't an unsigned number and
        // counts as 0.
        if (!index.is_number_unsigned() || !doc.contains("accessors") || !doc["accessors"].is_array()) return 0;
        const auto& accessors = doc["accessors"];
        const uint64_t i = index.get<uint64_t>();
        // An index equal to the number of accessors is already out of range.
        if (i >= accessors.size() || !accessors[i].is_object()) return 0;
        auto it = accessors[i].find("count");
        return it != accessors[i].end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
    };
    if (!doc.is_object() || !doc.contains("meshes") || !doc["meshes"].is_array()) return stats;
    for (const auto& mesh : doc["meshes"]) {
        if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array()) continue;
        for (const auto& prim : mesh["primitives"]) {
            if (!prim.is_object()) continue;
            uint64_t positions = 0;
            if (auto a = prim.find("attributes"); a != prim.end() && a->is_object() && a->contains("POSITION")) {
                positions = count_of((*a)["POSITION"]);
            }
            // Added per primitive, so an accessor shared by two primitives counts twice.
            stats.vertices += positions;
            auto indices = prim.find("indices");
            // Without indices, three consecutive positions make a triangle: 12 positions give 4.
            // With indices their count decides: 384 indices over 81 positions give 128. Indices
            // that are present but unreadable give 0 and don't fall back to the positions.
            stats.triangles += (indices != prim.end() ? count_of(*indices) : positions) / 3;
        }
    }
    return stats;
}

// The input as the stages see it: read, decoded when compressed, then
// welded or smoothed when asked.
Result<GlbData> read_model(const std::string& input, const quelt_optimizer::ImportOptions& import) {
    // The order matters: preparing works on the vertex data, which a compressed model doesn't have
    // in plain form until it is decoded. Both later calls change the container in place, and the
    // first error is passed on without a prefix, which the caller's step adds.
    auto glb = quelt_optimizer::read_glb(input, import);
    if (!glb) return glb;
    if (auto decoded = quelt_optimizer::decode_compressed_meshes(*glb); !decoded) return decoded.take_error();
    if (auto prepared = quelt_optimizer::prepare_meshes(*glb, import); !prepared) return prepared.take_error();
    return glb;
}

// Compresses the caller's model in place, so the caller shouldn't count on its plain buffers
// afterwards. The compression and folder failures have fixed texts; only the prefix for the write
// is the job's.
Result<void> write_output(GlbData& glb, const JobOutput& output, const char* write_prefix, JobStats* stats) {
    if (auto compressed = step("Failed to compress: ", [&] { return quelt_optimizer::compress_meshes(glb, output.compression); });
        !compressed) {
        return compressed;
    }
    // Assigning the whole struct also resets bytes to 0. If a later step fails, the caller is left
    // with the counts of the model and a size of 0.
    if (stats != nullptr) *stats = count_document(glb);
    if (!output.create_dir.empty()) {
        // With an error code the call reports failure without throwing, and a folder that already
        // exists is no error.
        std::error_code ec;
        std::filesystem::create_directories(output.create_dir, ec);
        if (ec) return Error("Failed to create temp dir: " + ec.message());
    }
    auto written = step(write_prefix, [&] { return quelt_optimizer::write_glb(glb, output.path, output.mode); });
    if (written && stats != nullptr) {
        // The file is already written at this point, so failing to read its size doesn't fail the
        // job; the size is reported as 0.
        std::error_code ec;
        const auto size = std::filesystem::file_size(output.path, ec);
        stats->bytes = ec ? 0 : static_cast<uint64_t>(size);
    }
    return written;
}

}  // namespace

Result<void> convert_job(const std::string& input, const JobOutput& output,
                         const quelt_optimizer::ImportOptions& import, JobStats* stats,
                         quelt_optimizer::ProgressReporter* progress) {
    if (progress != nullptr) progress->log("Reading model...");
    auto glb = step("Failed to read: ", [&] { return read_model(input, import); });
    if (!glb) return glb.take_error();
    if (progress != nullptr) progress->log("Writing...");
    if (auto written = write_output(*glb, output, "Failed to write GLB: ", stats); !written) return written;
    // Logged only after a successful write; a failure leaves "Reading model..." or "Writing..." as
    // the last message.
    if (progress != nullptr) progress->log("Done");
    return {};
}

Result<void> bake_job(const std::string& input, const JobOutput& output, const BakeParams& params,
                      quelt_optimizer::ProgressReporter& progress, const quelt_optimizer::ImportOptions& import,
                      JobStats* stats, quelt_optimizer::BakedMaps* maps) {
    auto glb = step("Failed to read model: ", [&] { return read_model(input, import); });
    if (!glb) return glb.take_error();
    auto baked = step("AO baking failed: ", [&]() -> Result<void> {
        // The default layout takes the plain occlusion path, which is handed only the ao member of
        // maps; the other members stay as the caller left them. Other layouts pass the whole
        // struct on, null included.
        if (params.maps.is_default()) {
            return quelt_optimizer::run_vertex_ao(*glb, params.ray, params.colour, progress,
                                                  maps != nullptr ? &maps->ao : nullptr);
        }
        return quelt_optimizer::run_vertex_maps(*glb, params.ray, params.colour, params.maps, progress, maps);
    });
    if (!baked) return baked.take_error();
    return write_output(*glb, output, "Failed to write baked model: ", stats);
}

Result<std::shared_ptr<const quelt_optimizer::OcclusionScene>> occlusion_scene_job(
    const std::string& input, quelt_optimizer::ProgressReporter& progress, bool place_nodes) {
    // The model is local and is destroyed on return, while the scene is shared and lives on, so
    // the scene must not keep references into it.
    auto glb = step("Failed to read model: ", [&] { return read_model(input, {}); });
    if (!glb) return glb.take_error();
    return step("AO baking failed: ",
                [&] { return quelt_optimizer::OcclusionScene::build(*glb, progress, true, place_nodes); });
}

Result<quelt_optimizer::BakedMaps> preview_maps_job(const quelt_optimizer::OcclusionScene& scene,
                                                    const BakeParams& params,
                                                    quelt_optimizer::ProgressReporter& progress) {
    // A coarse preview would spend most of its time on a detail pass sized
    // for a full bake.
    return step("AO baking failed: ", [&] {
        // A copy, because the caller's parameters are const and may still serve a full bake.
        quelt_optimizer::RaySettings preview = params.ray;
        // 64 rays give 16 detail rays. Fewer than 4 would divide down to 0, so at least 1 is kept.
        preview.detail_rays = std::max<uint64_t>(preview.rays / 4, 1);
        return quelt_optimizer::bake_maps(scene, preview, params.maps, progress);
    });
}

Result<void> write_bake_job(const std::string& input, const JobOutput& output, const quelt_optimizer::BakedMaps& maps,
                            const BakeParams& params, JobStats* stats) {
    // Read with default import options. The maps hold values per vertex, so maps found after
    // welding or smoothing may not fit this reading.
    auto glb = step("Failed to read model: ", [&] { return read_model(input, {}); });
    if (!glb) return glb.take_error();
    // Has to come before the colours are written, since the maps are matched to the model by
    // vertex. The model may have been replaced on disk since the bake.
    if (!quelt_optimizer::maps_fit(*glb, maps)) {
        return Error("AO baking failed: the model changed since its occlusion was found");
    }
    auto coloured = step("AO baking failed: ", [&] {
        // The maps are only read, so one bake can be written again and again with different colour
        // settings.
        return quelt_optimizer::write_maps(*glb, maps, params.maps, params.colour);
    });
    if (!coloured) return coloured.take_error();
    return write_output(*glb, output, "Failed to write baked model: ", stats);
}

Result<SimplifyResult> simplify_job(const std::string& input, const JobOutput& output, const SimplifyParams& params,
                                    quelt_optimizer::ProgressReporter& progress,
                                    const quelt_optimizer::ImportOptions& import, JobStats* stats) {
    auto glb = step("Failed to read model: ", [&] { return read_model(input, import); });
    if (!glb) return glb.take_error();
    auto totals = step("Simplification failed: ",
                       [&] { return quelt_optimizer::run_simplify(*glb, params.algorithm, progress, params.ratio); });
    if (!totals) return totals.take_error();
    // A cancelled simplification can still come back as a success with partial totals, so the flag
    // is asked separately, before anything is written. A cancel that arrives just after the last
    // step also discards the result.
    if (!params.keep_partial_on_cancel && progress.is_cancelled()) return Error("Simplification failed: Cancelled");
    if (auto written = write_output(*glb, output, "Failed to write simplified model: ", stats); !written) {
        return written.take_error();
    }
    // The triangle counts are the stage's own totals and are answered even when the caller asked
    // for no stats.
    return SimplifyResult{output.path, totals->original_triangles, totals->simplified_triangles};
}

}  // namespace quelt_app
