// Quadric edge-collapse simplification on one mesh.
//
// All working data of one run lives in a Storage object owned by the caller,
// so independent runs (on any threads) share nothing. The operations below
// are the building blocks of simplify_mesh and are exposed so that they can
// be exercised one at a time.
//
// Preconditions (not checked here; the flat interface in simplify_c_api.h
// checks them): every triangle corner is a valid vertex number.
#pragma once

#include <cstdint>
#include <vector>

#include "quadric.hpp"
#include "working_allocator.hpp"

namespace Simplify {

struct Vertex {
    vec3f position;
    int32_t first_ref = 0;  // start of this vertex's range in Storage::refs
    int32_t ref_count = 0;  // length of that range
    QuadricMatrix quadric;
    int32_t on_border = 0;  // 1 when the vertex lies on an open boundary
};

struct Triangle {
    int32_t corners[3] = {0, 0, 0};
    // Collapse errors of the edges (c0, c1), (c1, c2), (c2, c0), then the
    // least of those three.
    double errors[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t removed = 0;
    int32_t changed = 0;  // touched by a collapse during the current pass
    vec3f normal;         // unit normal of the input face, never recomputed
};

// One triangle using a vertex, and which of its corners that vertex is.
struct Ref {
    int32_t triangle = 0;
    int32_t corner = 0;
};

struct Storage {
    std::vector<Triangle, WorkingAllocator<Triangle>> triangles;
    std::vector<Vertex, WorkingAllocator<Vertex>> vertices;
    std::vector<Ref, WorkingAllocator<Ref>> refs;
    // Per-reference marks for the two ends of the edge being collapsed:
    // 1 = that triangle disappears with the collapse.
    std::vector<int32_t> scratch_a;
    std::vector<int32_t> scratch_b;
};

// Edges whose error is below this value may collapse in the given pass.
double collapse_threshold(int32_t iteration, double aggressiveness);

// Least of the values, NaN ignored; NaN only when all of them are NaN.
double least_error(double e0, double e1, double e2);

// Collapses edges until at most `target` triangles are left or 100 passes
// have run, then compacts the storage.
void simplify_mesh(Storage& s, int32_t target, double aggressiveness);

// Drops removed triangles (after pass 0) and rebuilds the reference ranges.
// Pass 0 also sets the border flags, face normals, vertex quadrics and edge
// errors.
void update_mesh(Storage& s, int32_t iteration);

// Error of collapsing the edge (a, b); `p` receives where the kept vertex
// would go. Borders and singular quadrics choose among a, b and their
// midpoint, preferring the midpoint, then b, on equal errors.
double calculate_error(const Storage& s, int32_t a, int32_t b, vec3f& p);

// Whether moving vertex `a` (record `va`) to `p` while merging it with `b`
// would fold one of a's remaining triangles over, or squeeze one into a
// sliver. Fills `scratch` (at least va.ref_count long) with 1 for triangles
// that contain b and so disappear, 0 for the others checked. `vb` is unused:
// the check looks only at a's side; it is passed so both ends are checked
// through the same call shape.
bool flipped(const Storage& s, const vec3f& p, int32_t a, int32_t b, const Vertex& va, const Vertex& vb,
             std::vector<int32_t>& scratch);

// Re-points the live triangles of `v` at the kept vertex `a`, or removes the
// ones `scratch` marks; appends a reference for each kept one.
void update_triangles(Storage& s, int32_t a, const Vertex& v, const std::vector<int32_t>& scratch,
                      int32_t& removed_count);

// Drops removed triangles and unused vertices; surviving vertices keep their
// relative order.
void compact_mesh(Storage& s);

}  // namespace Simplify
