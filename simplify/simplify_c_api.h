/*
 * Flat interface of the quadric edge-collapse simplifier. Plain C: only
 * pointers and fixed-width integers cross it, so it can be called from any
 * language with a C calling convention.
 *
 * Thread safety: every call owns all of its working memory; calls on
 * different threads do not affect each other.
 */
#ifndef QUELT_SIMPLIFY_C_API_H
#define QUELT_SIMPLIFY_C_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reduces a triangle mesh towards `target` triangles by collapsing edges.
 *
 * Input:
 *   vertices       x, y, z per vertex (3 * vertex_count floats).
 *   vertex_count   number of vertices, >= 0.
 *   indices        triangle list; only the first 3 * (index_count / 3)
 *                  entries are used, a trailing partial triangle is ignored.
 *   index_count    number of entries in `indices`, >= 0.
 *   target         wanted triangle count. The run stops once the count is at
 *                  or below it, or after a fixed number of passes, so the
 *                  result may stay above it. A target at or above the input
 *                  count returns the input triangles unchanged; a target
 *                  <= 0 reduces as far as those passes allow.
 *   aggressiveness exponent of the per-pass error threshold growth (7.0 is
 *                  the usual value; larger collapses more per pass).
 *
 * Output (on every return path with all four output pointers non-null):
 *   *out_vertices     x, y, z per result vertex. Only vertices used by a
 *                     result triangle are kept, in their original order.
 *   *out_vertex_count number of result vertices.
 *   *out_indices      result triangle list, 3 entries per triangle, each less
 *                     than *out_vertex_count.
 *   *out_index_count  3 * the returned triangle count.
 *   Both arrays come from malloc, also when they are empty, and belong to the
 *   caller, who releases each with simplify_free.
 *
 * Returns the number of result triangles.
 *
 * Rejected input: a negative count, a null `vertices` or `indices` with a
 * non-zero count, or a used index >= vertex_count. Nothing is read beyond
 * the given counts; the call returns 0 with both counts 0 and both arrays
 * allocated but empty.
 *
 * Out of memory: returns 0 with both arrays null and both counts 0.
 *
 * Null output pointer: if any of the four output pointers is null, the call
 * returns 0 and writes and allocates nothing.
 */
/* The name is fixed by the callers that bind it; today it is called directly
 * from C and C++, through no foreign-function layer. */
int32_t simplify_mesh_ffi(const float* vertices, int32_t vertex_count, const uint32_t* indices, int32_t index_count,
                          int32_t target, float** out_vertices, int32_t* out_vertex_count, uint32_t** out_indices,
                          double aggressiveness, int32_t* out_index_count);

/* Releases an array returned by simplify_mesh_ffi; null is allowed. */
void simplify_free(void* p);

#ifdef __cplusplus
}
#endif

#endif /* QUELT_SIMPLIFY_C_API_H */
