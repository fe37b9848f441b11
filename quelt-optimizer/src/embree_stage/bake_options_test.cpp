// The bake's optional estimators, each on a fixture whose answer is known:
// placement by nodes, one value per position, area samples, adaptive
// sampling and the classic definition of occlusion.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "embree_stage/mesh_occlusion.hpp"
#include "embree_stage/node_placement.hpp"
#include "embree_stage/occlusion_passes.hpp"
#include "embree_stage/occlusion_scene.hpp"
#include "embree_stage/test_meshes.hpp"
#include "glb/test_document.hpp"

namespace quelt_optimizer {
namespace {

using namespace test_meshes;
using quelt_test::DocBuilder;

// ---------------------------------------------------------------- nodes

TEST(NodePlacement, WorldTransformsComposeDownTheHierarchy) {
    Json doc = Json::parse(R"({
      "scene": 1,
      "scenes": [{"nodes": [0]}, {"nodes": [1, 4]}],
      "nodes": [
        {"mesh": 9},
        {"translation": [10, 0, 0], "scale": [2, 2, 2], "children": [2]},
        {"rotation": [0, 0.7071068, 0, 0.7071068], "mesh": 0, "children": [3, 1, 77]},
        {"matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,5,0,1], "mesh": 1},
        {"translation": [0, 0, 3], "skin": 0, "mesh": 2}
      ]})");
    const std::vector<MeshInstance> instances = mesh_instances(doc);
    // Node 0 is outside the chosen scene, node 1 is reached again as a
    // child of its own child and 77 does not exist: neither is placed twice
    // nor hangs the walk. The skinned node stays where its bind pose is.
    ASSERT_EQ(instances.size(), 3u);
    struct Case {
        size_t mesh;
        Vec3 local, world;
    } cases[] = {
        {0, {1, 0, 0}, {10, 0, -2}},  // a quarter turn about y, then scale 2, then the translation
        {1, {0, 0, 0}, {10, 10, 0}},  // the child's matrix moves it up 5, the parent's scale makes it 10
        {2, {1, 2, 3}, {1, 2, 3}},
    };
    for (size_t i = 0; i < 3; ++i) {
        const Matrix4& m = instances[i].world;
        const Vec3& p = cases[i].local;
        EXPECT_EQ(instances[i].mesh, cases[i].mesh);
        for (int k = 0; k < 3; ++k) {
            const float got = m[k] * p[0] + m[4 + k] * p[1] + m[8 + k] * p[2] + m[12 + k];
            EXPECT_NEAR(got, cases[i].world[k], 1e-4f) << "instance " << i << " axis " << k;
        }
    }
}

// A small closed box in mesh coordinates, used by `nodes` (each a translation).
DocBuilder instanced_boxes(const std::vector<Vec3>& translations) {
    DocBuilder doc;
    Mesh m;
    m.box({0, 0, 0}, {1, 0.5f, 0.7f}, 4);
    m.face({-0.5f, 0, -0.5f}, {0, 0, 1.7f}, {2, 0, 0}, {0, 1, 0}, 4);  // a floor it stands on
    doc.primitive(m.p, m.n, m.idx);
    doc.glb.json["nodes"] = Json::array();
    for (const Vec3& t : translations) doc.glb.json["nodes"].push_back({{"mesh", 0}, {"translation", t}});
    doc.glb.json["scenes"] = {{{"nodes", Json::array()}}};
    for (size_t i = 0; i < translations.size(); ++i) doc.glb.json["scenes"][0]["nodes"].push_back(i);
    return doc;
}

TEST(NodePlacement, TwoFarCopiesBakeAsOneAlone) {
    // The radius is a fraction of the scene's diagonal: the lone model gets
    // the fraction that makes its absolute radius that of the pair.
    const float diagonal = std::sqrt(2.0f * 2.0f + 0.5f * 0.5f + 1.7f * 1.7f);
    const float far = 10.0f * diagonal;
    DocBuilder pair = instanced_boxes({{0, 0, 0}, {far, 0, 0}});
    DocBuilder lone = instanced_boxes({{0, 0, 0}});
    RaySettings settings{.rays = 256, .radius = 0.2f, .place_nodes = true};
    auto two = occlusion_of(pair.glb, settings);
    ASSERT_TRUE(two.ok()) << two.error().describe();
    const float pair_diagonal = std::sqrt((far + 2.0f) * (far + 2.0f) + 0.5f * 0.5f + 1.7f * 1.7f);
    settings.radius = 0.2f * pair_diagonal / diagonal;
    auto one = occlusion_of(lone.glb, settings);
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(two->size(), 1u);  // one mesh, the mean of its two copies
    EXPECT_NEAR(mean((*two)[0].occlusion), mean((*one)[0].occlusion), 1.0);
    EXPECT_LT(mean((*one)[0].occlusion), 250.0);  // the floor under the box does occlude
}

TEST(NodePlacement, APartIsBakedWhereItsNodeStands) {
    // A cube whose mesh sits at the origin, moved by its node onto the
    // middle of a plane; flattened, the same scene is one mesh.
    Mesh plane, cube, flat;
    plane.face({-2, 0, -2}, {0, 0, 4}, {4, 0, 0}, {0, 1, 0}, 16);
    cube.box({-0.5f, -0.5f, -0.5f}, {1, 1, 1}, 4);
    DocBuilder placed;
    placed.primitive(plane.p, plane.n, plane.idx);
    placed.primitive(cube.p, cube.n, cube.idx);
    placed.glb.json["nodes"] = {{{"mesh", 0}}, {{"mesh", 1}, {"translation", {1, 0.5, 1}}}};
    DocBuilder flattened;
    flattened.primitive(plane.p, plane.n, plane.idx);
    Mesh moved = cube;
    for (Vec3& p : moved.p) p = {p[0] + 1, p[1] + 0.5f, p[2] + 1};
    flattened.primitive(moved.p, moved.n, moved.idx);

    const RaySettings settings{.rays = 256, .radius = 0.2f, .place_nodes = true};
    auto a = occlusion_of(placed.glb, settings);
    auto b = occlusion_of(flattened.glb, settings);
    ASSERT_TRUE(a.ok() && b.ok());
    for (size_t prim = 0; prim < 2; ++prim) {
        ASSERT_EQ((*a)[prim].occlusion.size(), (*b)[prim].occlusion.size());
        for (size_t v = 0; v < (*a)[prim].occlusion.size(); ++v) {
            EXPECT_NEAR((*a)[prim].occlusion[v], (*b)[prim].occlusion[v], 1) << "primitive " << prim << " vertex " << v;
        }
    }
    // Where the cube stands, the plane is darker than at the origin, where
    // the cube's own coordinates would have put it; unplaced, the reverse.
    auto unplaced = occlusion_of(placed.glb, {.rays = 256, .radius = 0.2f});
    ASSERT_TRUE(unplaced.ok());
    auto at = [&](const PrimitiveOcclusion& floor, float x, float z) {
        for (size_t v = 0; v < plane.p.size(); ++v) {
            if (plane.p[v][0] == x && plane.p[v][2] == z) return static_cast<int>(floor.occlusion[v]);
        }
        ADD_FAILURE() << "no vertex at " << x << ", " << z;
        return 0;
    };
    EXPECT_GT(at((*a)[0], 0, 0), at((*a)[0], 1, 1) + 40);
    EXPECT_LT(at((*unplaced)[0], 0, 0) + 40, at((*unplaced)[0], 1, 1));
}

// ---------------------------------------------------------------- seamless

TEST(Seamless, EveryCornerOfAPositionGetsOneValue) {
    // Three primitives meet at the origin, each face its own grid: the
    // corner of a room (floor and two walls), split three ways, and their
    // shared edges split two ways.
    std::vector<PrimVertices> prims;
    // The walls differ in height, so that each side of the corner sees its
    // own hemisphere.
    for (const auto& [du, dv, n] : std::vector<std::array<Vec3, 3>>{
             {Vec3{0, 0, 1}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},
             {Vec3{0, 0.15f, 0}, Vec3{0, 0, 1}, Vec3{1, 0, 0}},
             {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}}) {
        Mesh m;
        m.face({0, 0, 0}, du, dv, n, 6);
        prims.push_back(prim_of(m));
        prims.back().primitive_index = prims.size() - 1;
    }
    auto spread = [&](const std::vector<PrimitiveOcclusion>& result) {
        std::map<Vec3, std::pair<int, int>> range;
        for (size_t p = 0; p < prims.size(); ++p) {
            for (size_t v = 0; v < prims[p].positions.size(); ++v) {
                const int value = result[p].occlusion[v];
                auto [it, added] = range.try_emplace(prims[p].positions[v], value, value);
                it->second = {std::min(it->second.first, value), std::max(it->second.second, value)};
            }
        }
        int widest = 0;
        for (const auto& [position, r] : range) widest = std::max(widest, r.second - r.first);
        return widest;
    };
    const RaySettings split{.rays = 128, .softening_passes = 3, .radius = 0.3f, .cavity = 0.5f};
    RaySettings joined = split;
    joined.seamless = true;
    auto a = occlusion_of(prims, split);
    auto b = occlusion_of(prims, joined);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_GT(spread(*a), 20);
    EXPECT_EQ(spread(*b), 0);
}

// ---------------------------------------------------------------- area samples

TEST(AreaSamples, ACoarseBoxOnTheGroundDarkensOnlyItsFoot) {
    // Eight corners, twelve triangles, 10 x 30 x 20: the ray length (5% of
    // the diagonal) is far shorter than any edge.
    const std::vector<Vec3> p = {{0, 0, 0}, {10, 0, 0}, {10, 0, 20}, {0, 0, 20},
                                 {0, 30, 0}, {10, 30, 0}, {10, 30, 20}, {0, 30, 20}};
    const std::vector<uint32_t> idx = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                                       1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0};
    PrimVertices box;
    box.positions = p;
    box.indices = idx;
    box.normals = normals_from_triangles(p, idx);
    auto bake = [&](bool area, bool ground) {
        const RaySettings s{.rays = 1024, .ground = ground, .area_samples = area};
        auto r = occlusion_of({box}, s);
        EXPECT_TRUE(r.ok());
        return r ? (*r)[0].occlusion : std::vector<uint8_t>{};
    };
    const auto hops_ground = bake(false, true);
    const auto area_open = bake(true, false), area_ground = bake(true, true);
    for (size_t v = 4; v < 8; ++v) {
        EXPECT_LT(hops_ground[v], 200) << "top corner " << v << ": four hops reach the floor";
        EXPECT_NEAR(area_ground[v], area_open[v], 5) << "top corner " << v;
        EXPECT_GE(area_open[v], 250) << "a lone box is open at every corner";
    }
    // Each bottom corner's fan holds a share of the floor-facing bottom
    // (fully dark) and the walls' dark band; how much depends on which
    // diagonals the faces were split along.
    for (size_t v = 0; v < 4; ++v) EXPECT_LT(area_ground[v], 225) << "bottom corner " << v;
}

// ---------------------------------------------------------------- adaptive

TEST(AdaptiveSampling, SameBytesAnyThreadCountAndNeverBeyondTheCeiling) {
    Mesh m;
    m.box({0, 0, 0}, {1, 1, 1}, 8);
    m.face({-1, 0, -1}, {0, 0, 3}, {3, 0, 0}, {0, 1, 0}, 12);
    const RaySettings s{.rays = 512, .radius = 0.3f, .cavity = 0.5f, .max_error = 2.0f};
    auto run = [&](int threads, OcclusionStats& stats) {
        std::vector<uint8_t> out;
        tbb::task_arena arena(threads);
        arena.execute([&] {
            auto r = occlusion_of({prim_of(m)}, s, &stats);
            ASSERT_TRUE(r.ok());
            out = (*r)[0].occlusion;
        });
        return out;
    };
    OcclusionStats one_stats, two_stats, again_stats;
    const auto one = run(1, one_stats);
    EXPECT_EQ(run(2, two_stats), one);
    EXPECT_EQ(run(2, again_stats), one);
    EXPECT_EQ(two_stats.main_rays, one_stats.main_rays);
    EXPECT_LE(one_stats.main_rays, s.rays * one_stats.points);
    // Open places stop after the first round; the floor beside the box and
    // the box's own foot need more.
    EXPECT_LT(one_stats.main_rays, s.rays * one_stats.points * 3 / 4);
    EXPECT_GT(one_stats.main_rays, kFirstAdaptiveRound * one_stats.points);

    // A lone open plane: every ray agrees, yet no vertex stops at the first
    // look (a small occluder could have slipped between 32 rays); all stop
    // at the same later round, well before the ceiling.
    Mesh plane;
    plane.face({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 4);
    OcclusionStats open;
    auto r = occlusion_of({prim_of(plane)}, s, &open);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(open.main_rays % open.points, 0u);
    EXPECT_GT(open.main_rays / open.points, kFirstAdaptiveRound);
    EXPECT_LT(open.main_rays / open.points, s.rays);
    for (uint8_t v : (*r)[0].occlusion) EXPECT_EQ(v, 255);
}

TEST(AdaptiveSampling, ATighterTargetCastsMoreRaysAndComesCloser) {
    Mesh m;
    m.box({0, 0, 0}, {1, 1, 1}, 6);
    m.face({-1, 0, -1}, {0, 0, 3}, {3, 0, 0}, {0, 1, 0}, 10);
    auto reference = occlusion_of({prim_of(m)}, {.rays = 8192, .radius = 0.3f});
    ASSERT_TRUE(reference.ok());
    double last_error = 1e9;
    uint64_t last_rays = 0;
    for (float target : {8.0f, 2.0f, 0.5f}) {
        OcclusionStats stats;
        auto r = occlusion_of({prim_of(m)}, {.rays = 8192, .radius = 0.3f, .max_error = target}, &stats);
        ASSERT_TRUE(r.ok());
        double error = 0;
        for (size_t v = 0; v < m.p.size(); ++v) error += std::abs((*r)[0].occlusion[v] - (*reference)[0].occlusion[v]);
        error /= static_cast<double>(m.p.size());
        EXPECT_GT(stats.main_rays, last_rays) << "target " << target;
        EXPECT_LE(error, last_error + 0.05) << "target " << target;
        EXPECT_LT(error, target) << "target " << target;
        last_error = error;
        last_rays = stats.main_rays;
    }
}

// ---------------------------------------------------------------- classic

// A tiny upward triangle at `at` with the rest of the scene; its value.
uint8_t value_at(Mesh scene, Vec3 at, float absolute_radius, AoModel model) {
    const float s = 1e-3f;
    const auto base = static_cast<uint32_t>(scene.p.size());
    scene.p.insert(scene.p.end(), {at, {at[0] + s, at[1], at[2]}, {at[0], at[1], at[2] - s}});
    scene.n.insert(scene.n.end(), 3, Vec3{0, 1, 0});
    scene.idx.insert(scene.idx.end(), {base, base + 1, base + 2});
    Vec3 lo = scene.p[0], hi = scene.p[0];
    for (const Vec3& p : scene.p) {
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
    const float diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
    MeshArrays arrays{scene.p.front().data(), scene.p.size(), scene.idx.data(), scene.idx.size(),
                      scene.n.front().data()};
    Quiet quiet;
    auto r = mesh_occlusion(arrays, {.rays = 4096, .radius = absolute_radius / diagonal, .model = model}, quiet);
    EXPECT_TRUE(r.ok());
    return r ? (*r)[base] : 0;
}

TEST(ClassicModel, ClosedFormsUnderAPlaneAndBesideAWall) {
    // Under a plane at height h with rays of length R, c = h / R: a
    // cosine-weighted ray escapes when cos(theta) < c, with probability c^2.
    // The falloff model adds 2 c^2 ln(1/c) for the hits' (t / R)^2.
    // Beside a wall at distance d, k = d / R: the cosine-weighted share of
    // rays that meet the wall within R is the disc's segment beyond k, over pi.
    const double pi = 3.14159265358979;
    struct Case {
        const char* name;
        Vec3 at;
        bool wall;
        double c;
        AoModel model;
        double expected;  // in [0, 1]
    } cases[] = {
        {"plane, classic", {0, 0, 0}, false, 0.5, AoModel::Classic, 0.25},
        {"plane, falloff", {0, 0, 0}, false, 0.5, AoModel::Falloff, 0.25 * (1 + 2 * std::log(2.0))},
        {"plane low, classic", {0, 0, 0}, false, 0.25, AoModel::Classic, 0.0625},
        // A surface this close in front turns the falloff model's rays to the
        // other side, which is open; the classic model keeps the normal.
        {"plane close, classic", {0, 0, 0}, false, 0.01, AoModel::Classic, 0.0001},
        {"plane close, falloff", {0, 0, 0}, false, 0.01, AoModel::Falloff, 1.0},
        {"wall at R/2, classic", {0, 0, 0}, true, 0.5, AoModel::Classic,
         1 - (std::acos(0.5) - 0.5 * std::sqrt(0.75)) / pi},
        {"wall close, classic", {0, 0, 0}, true, 0.05, AoModel::Classic,
         1 - (std::acos(0.05) - 0.05 * std::sqrt(1 - 0.0025)) / pi},
    };
    // Hits beyond R do not count: planes reaching 1.5 R on every side are
    // infinite for the rays. (Far larger ones would make the scene's
    // diagonal, and with it the offset that settles a normal's side, larger
    // than h.)
    const float radius = 1.0f, size = 1.5f;
    for (const Case& c : cases) {
        Mesh scene;
        const float h = static_cast<float>(c.c) * radius;
        if (c.wall) {
            scene.face({h, -size, -size}, {0, 2 * size, 0}, {0, 0, 2 * size}, {-1, 0, 0}, 1);
        } else {
            scene.face({-size, h, -size}, {2 * size, 0, 0}, {0, 0, 2 * size}, {0, -1, 0}, 1);
        }
        const uint8_t got = value_at(scene, c.at, radius, c.model);
        EXPECT_NEAR(got, c.expected * 255.0, 2.0) << c.name;
    }
}

TEST(ClassicModel, AVertexNoRayCanReachStaysOpen) {
    // A floor 4 long beside a wall 1 high, rays of length about 1.06: floor
    // vertices farther than that from the wall meet nothing. A renderer
    // gives them 1; so must the classic model, however dark the vertices a
    // few edges away.
    Mesh m;
    m.face({0, 0, 0}, {0, 0, 1}, {4, 0, 0}, {0, 1, 0}, 16);
    m.face({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 4);
    const size_t floor_vertices = 17 * 17;
    const float diagonal = std::sqrt(18.0f), radius = 0.25f;
    for (AoModel model : {AoModel::Classic, AoModel::Falloff}) {
        auto r = occlusion_of({prim_of(m)}, {.rays = 1024, .radius = radius, .model = model});
        ASSERT_TRUE(r.ok());
        int beyond = 0, open = 0;
        for (size_t v = 0; v < floor_vertices; ++v) {
            if (m.p[v][0] <= radius * diagonal + 0.01f) continue;
            ++beyond;
            open += (*r)[0].occlusion[v] == 255;
        }
        ASSERT_GT(beyond, 0);
        // The falloff model smooths across vertices, so darkness leaks past the reach.
        if (model == AoModel::Classic) {
            EXPECT_EQ(open, beyond);
        } else {
            EXPECT_LT(open, beyond);
        }
    }
}

}  // namespace
}  // namespace quelt_optimizer
