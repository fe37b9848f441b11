// Mesh simplification of every triangle-list primitive of a document.
//
// Each primitive's vertices are first welded by position (bit-identical
// positions merge, whatever their other attributes), then simplified to
// `ratio` of its triangles by meshoptimizer ("meshopt", with locked borders)
// or by the quadric edge-collapse simplifier (any other algorithm name).
// New index and attribute accessors are appended; the old data stays in the
// document, unreferenced. Progress is log lines only; cancellation is polled
// after each primitive and ends the stage early with success.
#pragma once

#include <cstdint>
#include <string>

#include "error/error.hpp"
#include "glb/glb.hpp"
#include "progress/progress_reporter.hpp"

namespace quelt_optimizer {

struct SimplifyTotals {
    uint64_t original_triangles = 0;
    uint64_t simplified_triangles = 0;
};

Result<SimplifyTotals> run_simplify(GlbData& glb, const std::string& algorithm, ProgressReporter& progress,
                                    float ratio);

}  // namespace quelt_optimizer
