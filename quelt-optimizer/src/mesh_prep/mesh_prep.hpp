// Preparing imported meshes for baking and viewing: welding and smooth normals.
//
// Most OBJ and STL files give every triangle its own three vertices and no
// usable normals. Welding merges vertices whose every attribute is bitwise
// equal (nothing a renderer shows changes); smoothing computes normals from
// the geometry the way the auto-smooth of common 3D tools does. Both are
// options: `prepare_meshes` leaves the container untouched when neither is
// asked for.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

// An indexed triangle mesh with computed normals, as `smooth_normals` gives it.
struct SmoothedMesh {
    std::vector<uint32_t> sources;             // the input vertex of each output vertex
    std::vector<std::array<float, 3>> normals; // one unit normal per output vertex
    std::vector<uint32_t> indices;             // three per input triangle, same order
};

// Smooth normals of an indexed triangle mesh.
//
// Vertices with bitwise-equal positions form one position. An edge between
// two positions is sharp when it does not have exactly two triangles or when
// the angle between their face normals exceeds `max_angle_degrees`. Around
// each position, the corners that reach each other across edges that are not
// sharp share one output vertex per input vertex; its normal is the sum of
// their triangles' unit face normals weighted by the corner angles,
// normalised. Degenerate triangles (zero area, or two corners at one
// position) add to no normal and join no edge; their corners reuse an output
// vertex of their input vertex where there is one.
//
// Preconditions (checked): `positions` holds 3 floats per vertex, the index
// count is a multiple of 3 and every index is below `vertex_count`.
Result<SmoothedMesh> smooth_normals(const float* positions, size_t vertex_count, const uint32_t* indices,
                                    size_t index_count, float max_angle_degrees);

// What `prepare_meshes` did, for logs and benchmarks.
struct MeshPrepStats {
    uint64_t primitives = 0;        // triangle-list primitives prepared
    uint64_t vertices_before = 0;   // their vertex counts before and after
    uint64_t vertices_after = 0;
};

// Applies `options.weld` and `options.smooth_normals_degrees` to every
// triangle-list primitive of `glb` (others, and primitives with morph
// targets or sparse attributes, are left as they are; with
// `smooth_only_missing_normals`, so are primitives that have normals).
// Welded primitives get
// a 32-bit index list; smoothed ones a new NORMAL (stored normals are
// replaced). A document that holds nothing but mesh data is rewritten
// compactly; any other keeps its old data, unreferenced. Fails only on an
// accessor that cannot be read; the container is then unchanged.
Result<MeshPrepStats> prepare_meshes(GlbData& glb, const ImportOptions& options);

}  // namespace quelt_optimizer
