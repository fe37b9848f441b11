#include "simplify_c_api.h"

#include <cstdlib>
#include <limits>

#include "simplify.hpp"

namespace {

// Output arrays must be real allocations even when empty; malloc(0) may
// legitimately return null, which would read as an allocation failure.
void* allocate(size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

// double -> float with IEEE rounding, including overflow to infinity, without
// relying on an out-of-range conversion (undefined in C++). The bound is the
// halfway point between FLT_MAX and 2^128, which rounds to infinity.
float to_float(double v) {
    constexpr double kOverflow = 0x1.ffffffp+127;
    if (v >= kOverflow) return std::numeric_limits<float>::infinity();
    if (v <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

bool input_valid(const float* vertices, int32_t vertex_count, const uint32_t* indices, int32_t index_count) {
    if (vertex_count < 0 || index_count < 0) return false;
    if (vertex_count > 0 && vertices == nullptr) return false;
    if (index_count > 0 && indices == nullptr) return false;
    const size_t used = 3 * static_cast<size_t>(index_count / 3);
    for (size_t i = 0; i < used; ++i)
        if (indices[i] >= static_cast<uint32_t>(vertex_count)) return false;
    return true;
}

struct Outputs {
    float** vertices;
    int32_t* vertex_count;
    uint32_t** indices;
    int32_t* index_count;

    // Allocates both arrays or neither; on failure leaves the failure state
    // (null arrays, zero counts) in place.
    bool allocate_arrays(size_t vertex_count, size_t triangle_count) {
        float* v = static_cast<float*>(allocate(vertex_count * 3 * sizeof(float)));
        uint32_t* i = static_cast<uint32_t*>(allocate(triangle_count * 3 * sizeof(uint32_t)));
        if (v == nullptr || i == nullptr) {
            std::free(v);
            std::free(i);
            return false;
        }
        *vertices = v;
        *indices = i;
        *this->vertex_count = static_cast<int32_t>(vertex_count);
        *index_count = static_cast<int32_t>(triangle_count * 3);
        return true;
    }
};

}  // namespace

extern "C" int32_t simplify_mesh_ffi(const float* vertices, int32_t vertex_count, const uint32_t* indices,
                                     int32_t index_count, int32_t target, float** out_vertices,
                                     int32_t* out_vertex_count, uint32_t** out_indices, double aggressiveness,
                                     int32_t* out_index_count) {
    if (out_vertices == nullptr || out_vertex_count == nullptr || out_indices == nullptr || out_index_count == nullptr)
        return 0;
    *out_vertices = nullptr;
    *out_indices = nullptr;
    *out_vertex_count = 0;
    *out_index_count = 0;
    Outputs out{out_vertices, out_vertex_count, out_indices, out_index_count};

    if (!input_valid(vertices, vertex_count, indices, index_count)) {
        out.allocate_arrays(0, 0);
        return 0;
    }

    // Working storage may throw std::bad_alloc; that is reported like a failed
    // malloc and never leaves this function.
    try {
        Simplify::Storage s;
        const size_t vcount = static_cast<size_t>(vertex_count);
        const size_t tcount = static_cast<size_t>(index_count / 3);
        // Built record by record rather than resized and then filled: one
        // pass over fresh memory instead of two.
        s.vertices.reserve(vcount);
        for (size_t i = 0; i < vcount; ++i) {
            Simplify::Vertex& v = s.vertices.emplace_back();
            v.position = {vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]};
        }
        s.triangles.reserve(tcount);
        for (size_t t = 0; t < tcount; ++t) {
            Simplify::Triangle& tri = s.triangles.emplace_back();
            for (size_t c = 0; c < 3; ++c) tri.corners[c] = static_cast<int32_t>(indices[3 * t + c]);
        }

        Simplify::simplify_mesh(s, target, aggressiveness);

        if (!out.allocate_arrays(s.vertices.size(), s.triangles.size())) return 0;
        float* ov = *out_vertices;
        for (const Simplify::Vertex& v : s.vertices) {
            *ov++ = to_float(v.position.x);
            *ov++ = to_float(v.position.y);
            *ov++ = to_float(v.position.z);
        }
        uint32_t* oi = *out_indices;
        for (const Simplify::Triangle& t : s.triangles)
            for (int32_t id : t.corners) *oi++ = static_cast<uint32_t>(id);
        return static_cast<int32_t>(s.triangles.size());
    } catch (...) {
        return 0;
    }
}

extern "C" void simplify_free(void* p) { std::free(p); }
