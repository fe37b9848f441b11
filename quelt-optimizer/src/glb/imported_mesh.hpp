// The single-mesh document that the OBJ, STL and 3MF importers build: one
// primitive with POSITION and NORMAL (and, for 3MF, a 32-bit index list), the
// material "Default" and generator "quelt-opt". Internal to the glb module.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "glb/face_normal.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

using Vec3f = std::array<float, 3>;

// Per-axis bounds of emitted positions, NaN components ignored.
struct Bounds3f {
    Vec3f min{3.40282347e38f, 3.40282347e38f, 3.40282347e38f};
    Vec3f max{-3.40282347e38f, -3.40282347e38f, -3.40282347e38f};

    void include(const Vec3f& p) {
        for (int k = 0; k < 3; ++k) {
            if (p[k] < min[k]) min[k] = p[k];
            if (p[k] > max[k]) max[k] = p[k];
        }
    }

    // The bounds of positions that come after this one's. Merging the bounds
    // of consecutive runs in order keeps the same extremes, down to the sign
    // of a zero, as including every position one by one.
    void include(const Bounds3f& later) {
        for (int k = 0; k < 3; ++k) {
            if (later.min[k] < min[k]) min[k] = later.min[k];
            if (later.max[k] > max[k]) max[k] = later.max[k];
        }
    }
};

// The vertex data of an imported mesh, laid out as the binary chunk wants it:
// `bin` already holds room for positions, normals and indices, and the
// importer fills it in place, so the chunk is allocated once.
class ImportedMeshBuilder {
public:
    // Fails (instead of throwing) when the blocks cannot be allocated.
    static Result<ImportedMeshBuilder> create(uint64_t vertex_count, uint64_t triangle_count);

    void set_position(size_t vertex, const Vec3f& p) { set_position(vertex, p, bounds_); }
    // For importers that fill the mesh from several threads (each its own
    // vertices): the thread keeps its own bounds, handed over with
    // `include_bounds` in vertex order once all are done.
    void set_position(size_t vertex, const Vec3f& p, Bounds3f& bounds) {
        std::memcpy(bin_.data() + vertex * 12, p.data(), 12);
        bounds.include(p);
    }
    void include_bounds(const Bounds3f& later) { bounds_.include(later); }
    void set_normal(size_t vertex, const Vec3f& n) {
        std::memcpy(bin_.data() + normals_offset() + vertex * 12, n.data(), 12);
    }
    void set_triangle(size_t triangle, uint32_t a, uint32_t b, uint32_t c) {
        const uint32_t v[3] = {a, b, c};
        std::memcpy(bin_.data() + indices_offset() + triangle * 12, v, 12);
    }

    // Assembles the document; the builder is spent afterwards.
    GlbData finish() &&;

private:
    ImportedMeshBuilder(uint64_t vertices, uint64_t triangles, bool indexed)
        : vertex_count_(vertices), triangle_count_(triangles), indexed_(indexed) {}
    size_t normals_offset() const { return static_cast<size_t>(vertex_count_ * 12); }
    size_t indices_offset() const { return static_cast<size_t>(vertex_count_ * 24); }

    uint64_t vertex_count_;
    uint64_t triangle_count_;
    bool indexed_;
    Bounds3f bounds_;
    std::vector<uint8_t> bin_;
};

// Unindexed (OBJ, STL): vertex_count vertices, no index block.
inline constexpr uint64_t kNoIndexList = UINT64_MAX;

// Refuses an unindexed model of `vertices` vertices beyond the caller's
// budget, before it is built; `format` starts the message ("OBJ", "STL").
inline Result<void> check_vertex_budget(const char* format, uint64_t vertices, const ImportOptions& options) {
    const uint64_t budget = std::min<uint64_t>(options.max_vertices, UINT32_MAX);
    if (vertices <= budget) return {};
    return Error(std::string(format) + " file too large: it expands to " + std::to_string(vertices) +
                 " vertices and " + std::to_string(vertices / 3) + " triangles, beyond the budget of " +
                 std::to_string(budget) + " vertices");
}

inline bool is_finite(const Vec3f& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace quelt_optimizer
