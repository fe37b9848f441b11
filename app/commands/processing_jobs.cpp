#include "app/commands/processing_jobs.hpp"

#include <filesystem>
#include <system_error>

#include "embree_stage/vertex_ao.hpp"
#include "glb/glb.hpp"
#include "simplify_stage/simplify_stage.hpp"

namespace quelt_app {
namespace {

using quelt_optimizer::Error;
using quelt_optimizer::GlbData;
using quelt_optimizer::Result;

Error prefixed(const char* prefix, const Error& error) { return Error(prefix + error.message(), error); }

Result<void> write_output(const GlbData& glb, const JobOutput& output, const char* write_prefix) {
    if (!output.create_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(output.create_dir, ec);
        if (ec) return Error("Failed to create temp dir: " + ec.message());
    }
    auto written = quelt_optimizer::write_glb(glb, output.path);
    if (!written) return prefixed(write_prefix, written.error());
    return {};
}

}  // namespace

Result<void> convert_job(const std::string& input, const JobOutput& output) {
    auto glb = quelt_optimizer::read_glb(input);
    if (!glb) return prefixed("Failed to read: ", glb.error());
    return write_output(*glb, output, "Failed to write GLB: ");
}

Result<void> bake_job(const std::string& input, const JobOutput& output, const BakeParams& params,
                      quelt_optimizer::ProgressReporter& progress) {
    auto glb = quelt_optimizer::read_glb(input);
    if (!glb) return prefixed("Failed to read model: ", glb.error());
    auto baked = quelt_optimizer::run_vertex_ao(*glb, params.rays, params.smooth ? kSmoothingPasses : 0, progress,
                                                params.radius, params.intensity, params.minimum, params.cavity);
    if (!baked) return prefixed("AO baking failed: ", baked.error());
    return write_output(*glb, output, "Failed to write baked model: ");
}

Result<SimplifyResult> simplify_job(const std::string& input, const JobOutput& output, const SimplifyParams& params,
                                    quelt_optimizer::ProgressReporter& progress) {
    auto glb = quelt_optimizer::read_glb(input);
    if (!glb) return prefixed("Failed to read model: ", glb.error());
    auto totals = quelt_optimizer::run_simplify(*glb, params.algorithm, progress, params.ratio);
    if (!totals) return prefixed("Simplification failed: ", totals.error());
    if (auto written = write_output(*glb, output, "Failed to write simplified model: "); !written) {
        return written.take_error();
    }
    return SimplifyResult{output.path, totals->original_triangles, totals->simplified_triangles};
}

}  // namespace quelt_app
