// The bake's occlusion of one bare mesh, with no document around it: for
// scripts that hold their geometry in arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "embree_stage/bake_settings.hpp"
#include "error/error.hpp"
#include "progress/progress_reporter.hpp"

namespace quelt_optimizer {

// Borrowed arrays: `positions` and, when not null, `normals` hold three
// floats per vertex; `indices` three per triangle, each below
// `vertex_count`.
struct MeshArrays {
    const float* positions = nullptr;
    size_t vertex_count = 0;
    const uint32_t* indices = nullptr;
    size_t index_count = 0;
    const float* normals = nullptr;  // null: from the triangles, as the bake finds them
};

// One occlusion byte per vertex (255 open), exactly what `run_vertex_ao`
// maps to colours for the same mesh as a one-primitive document. Fails on an
// incomplete triangle or an index out of range (naming it), on "Cancelled"
// and on Embree failures. An empty mesh has no occlusion.
Result<std::vector<uint8_t>> mesh_occlusion(const MeshArrays& mesh, const RaySettings& settings,
                                            ProgressReporter& progress);

}  // namespace quelt_optimizer
