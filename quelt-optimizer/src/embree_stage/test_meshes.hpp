// Small scenes for the bake's tests: grids and boxes with given normals,
// and one-call bakes of them.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "embree_stage/occlusion_scene.hpp"
#include "glb/test_document.hpp"

namespace quelt_optimizer::test_meshes {

using Vec3 = std::array<float, 3>;

// Discards all progress and never asks for a stop, so a bake in a test ends by itself, with a
// result or an error.
struct Quiet : ProgressReporter {
    void start_stage(const std::string&, uint64_t) override {}
    void advance(uint64_t) override {}
    void finish_stage() override {}
    void log(const std::string&) override {}
    bool is_cancelled() override { return false; }
};

// Triangles of a grid over origin + s du + t dv with one normal, appended.
struct Mesh {
    // `p` and `n` run in parallel, one normal per position; `idx` holds three entries per
    // triangle, counted from the start of the whole mesh. The methods only append, so shapes can
    // be combined in one mesh.
    std::vector<Vec3> p, n;
    std::vector<uint32_t> idx;
    // Adds (cells + 1) squared vertices, row by row along `du`. `cells` must be at least 1, since
    // the steps divide by it. The normal is stored as given, not worked out from `du` and `dv`.
    void face(Vec3 origin, Vec3 du, Vec3 dv, Vec3 normal, int cells) {
        const auto base = static_cast<uint32_t>(p.size());
        for (int j = 0; j <= cells; ++j) {
            for (int i = 0; i <= cells; ++i) {
                const float s = static_cast<float>(i) / cells, t = static_cast<float>(j) / cells;
                p.push_back({origin[0] + du[0] * s + dv[0] * t, origin[1] + du[1] * s + dv[1] * t,
                             origin[2] + du[2] * s + dv[2] * t});
                n.push_back(normal);
            }
        }
        const uint32_t row = static_cast<uint32_t>(cells) + 1;
        for (uint32_t j = 0; j < static_cast<uint32_t>(cells); ++j) {
            for (uint32_t i = 0; i < static_cast<uint32_t>(cells); ++i) {
                const uint32_t a = base + j * row + i;
                // Two triangles share the diagonal from `a` to `a + row + 1`. With 2 cells a row
                // is 3 vertices, so the second cell of a first face has a = 1 and gives 1, 2, 5
                // and 1, 5, 4.
                idx.insert(idx.end(), {a, a + 1, a + row + 1, a, a + row + 1, a + row});
            }
        }
    }
    // A closed sphere of `segments` around and `rings` from pole to pole,
    // its normals pointing out; one vertex per point.
    void sphere(Vec3 centre, float radius, int segments, int rings) {
        const auto base = static_cast<uint32_t>(p.size());
        const float pi = 3.14159265358979f;
        auto point = [&](float polar, float azimuth) {
            const Vec3 d{std::sin(polar) * std::cos(azimuth), std::cos(polar), std::sin(polar) * std::sin(azimuth)};
            p.push_back({centre[0] + radius * d[0], centre[1] + radius * d[1], centre[2] + radius * d[2]});
            n.push_back(d);
        };
        // Each pole is a single vertex, with `rings - 1` circles between them: 8 segments and 4
        // rings give 2 + 3 * 8 = 26 vertices. A closed surface needs at least 3 segments and 2
        // rings.
        point(0.0f, 0.0f);
        for (int r = 1; r < rings; ++r) {
            for (int s = 0; s < segments; ++s) point(pi * r / rings, 2 * pi * s / segments);
        }
        point(pi, 0.0f);
        // The south pole is the last vertex added, so this must follow every call of `point`.
        const uint32_t south = static_cast<uint32_t>(p.size()) - 1, seg = static_cast<uint32_t>(segments);
        // Circles count from 1, after the north pole at `base`. The remainder joins the last
        // segment to the first: with 8 segments and base 0, at(2, 8) is at(2, 0), which is 9.
        auto at = [&](int r, int s) { return base + 1 + static_cast<uint32_t>(r - 1) * seg + static_cast<uint32_t>(s) % seg; };
        for (int s = 0; s < segments; ++s) {
            idx.insert(idx.end(), {base, at(1, s + 1), at(1, s)});
            idx.insert(idx.end(), {south, at(rings - 1, s), at(rings - 1, s + 1)});
            // The poles are closed by fans above; only the bands between two circles need quads,
            // so 2 rings have none.
            for (int r = 1; r + 1 < rings; ++r) {
                idx.insert(idx.end(), {at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r + 1, s)});
            }
        }
    }
    // A closed box, each face its own grid (so every corner and edge is a seam).
    void box(Vec3 lo, Vec3 size, int cells) {
        // The far corner gives the three opposite faces their origins. One cell per face makes 6 *
        // 4 = 24 vertices, not 8.
        const Vec3 hi{lo[0] + size[0], lo[1] + size[1], lo[2] + size[2]};
        const Vec3 dx{size[0], 0, 0}, dy{0, size[1], 0}, dz{0, 0, size[2]};
        face(lo, dz, dx, {0, -1, 0}, cells);
        face({lo[0], hi[1], lo[2]}, dx, dz, {0, 1, 0}, cells);
        face(lo, dy, dz, {-1, 0, 0}, cells);
        face({hi[0], lo[1], lo[2]}, dz, dy, {1, 0, 0}, cells);
        face(lo, dx, dy, {0, 0, -1}, cells);
        face({lo[0], lo[1], hi[2]}, dy, dx, {0, 0, 1}, cells);
    }
};

// `place_nodes` already matters when the scene is built, so it is passed here as well as within
// the settings. A failed build returns its own error and casts no rays.
inline Result<std::vector<PrimitiveOcclusion>> occlusion_of(const GlbData& glb, const RaySettings& settings,
                                                     OcclusionStats* stats = nullptr) {
    Quiet quiet;
    auto scene = OcclusionScene::build(glb, quiet, false, settings.place_nodes);
    if (!scene) return scene.take_error();
    return (*scene)->occlusion(settings, quiet, stats);
}

// Takes the primitives by value and moves them into the build; a caller that wants to bake them
// again passes a copy.
inline Result<std::vector<PrimitiveOcclusion>> occlusion_of(std::vector<PrimVertices> prims, const RaySettings& settings,
                                                     OcclusionStats* stats = nullptr) {
    Quiet quiet;
    auto scene = OcclusionScene::build(std::move(prims), quiet);
    if (!scene) return scene.take_error();
    return (*scene)->occlusion(settings, quiet, stats);
}

// Copies the mesh, so one mesh can serve several primitives; members not set here keep their
// defaults.
inline PrimVertices prim_of(const Mesh& m) {
    PrimVertices prim;
    prim.positions = m.p;
    prim.normals = m.n;
    prim.indices = m.idx;
    return prim;
}

// An empty list gives 0 instead of dividing by zero; {0, 255} gives 127.5.
inline double mean(const std::vector<uint8_t>& v) {
    double s = 0;
    for (uint8_t x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
}

}  // namespace quelt_optimizer::test_meshes
