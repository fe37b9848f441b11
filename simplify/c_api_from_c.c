/* Calls the flat interface from a C translation unit, so a C++-only
 * construct in the header breaks the build. */
#include "simplify_c_api.h"

int32_t simplify_call_from_c(int32_t* out_vertex_count, int32_t* out_index_count) {
    const float vertices[] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    const uint32_t indices[] = {0, 1, 2};
    float* out_vertices = 0;
    uint32_t* out_indices = 0;
    int32_t triangles = simplify_mesh_ffi(vertices, 3, indices, 3, 1, &out_vertices, out_vertex_count, &out_indices,
                                          7.0, out_index_count);
    simplify_free(out_vertices);
    simplify_free(out_indices);
    return triangles;
}
