/*
 * Exercises the simplifier at two levels. The flat-interface and whole-run tests build small
 * meshes, pass them through the run helper and inspect the copied result, while the unit tests
 * fill a Storage by hand and call update_mesh, calculate_error and flipped directly. Tests that
 * need references, borders, normals or quadrics must call update_mesh with pass 0 first, because
 * the helper that fills a Storage sets only positions and corners. Positions serve as vertex
 * identities wherever a run may renumber the vertices.
 */
#include "simplify.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "simplify_c_api.h"

// Declared by hand, so the signature has to be kept in step with the C definition: with C linkage
// the symbol carries no parameter types, and the linker would not notice a mismatch.
extern "C" int32_t simplify_call_from_c(int32_t* out_vertex_count, int32_t* out_index_count);

namespace Simplify {
namespace {

// NaN compares unequal to everything, itself included, so results that should be NaN are tested
// with std::isnan and not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both counts are derived from the array sizes by integer division, so they cannot drift from the
// data, and a trailing partial vertex or triangle is not counted. The position accessor does no
// range check; the caller must pass an index below vertex_count.
struct Mesh {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<uint32_t> indices;

    int32_t vertex_count() const { return static_cast<int32_t>(positions.size() / 3); }
    int32_t triangle_count() const { return static_cast<int32_t>(indices.size() / 3); }
    std::array<float, 3> position(uint32_t i) const {
        return {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
    }
};

// The counts start at -1, which is not a valid count, so a call that forgets to write one cannot
// pass for a call that wrote 0. The two flags record whether the arrays were non-null, which the
// copied mesh alone could not tell for an empty result.
struct Result {
    int32_t triangles = -1;
    int32_t vertex_count = -1;
    int32_t index_count = -1;
    bool vertices_allocated = false;
    bool indices_allocated = false;
    Mesh mesh;
};

// Copies the C arrays into vectors and releases them before returning, so a test never owns malloc
// memory. Each output pointer starts as null and is passed to simplify_free even if the call
// leaves it so, which the interface allows.
Result run(const float* vertices, int32_t vertex_count, const uint32_t* indices, int32_t index_count, int32_t target,
           double aggressiveness = 7.0) {
    Result r;
    float* out_vertices = nullptr;
    uint32_t* out_indices = nullptr;
    r.triangles = simplify_mesh_ffi(vertices, vertex_count, indices, index_count, target, &out_vertices,
                                    &r.vertex_count, &out_indices, aggressiveness, &r.index_count);
    r.vertices_allocated = out_vertices != nullptr;
    r.indices_allocated = out_indices != nullptr;
    // An empty result still has a non-null array, hence the second condition on the count. The
    // cast makes the multiplication by 3 happen in size_t, where a large vertex count does not
    // overflow int32_t.
    if (out_vertices != nullptr && r.vertex_count > 0)
        r.mesh.positions.assign(out_vertices, out_vertices + 3 * static_cast<size_t>(r.vertex_count));
    if (out_indices != nullptr && r.index_count > 0)
        r.mesh.indices.assign(out_indices, out_indices + r.index_count);
    simplify_free(out_vertices);
    simplify_free(out_indices);
    return r;
}

Result run(const Mesh& m, int32_t target, double aggressiveness = 7.0) {
    return run(m.positions.data(), m.vertex_count(), m.indices.data(), static_cast<int32_t>(m.indices.size()), target,
               aggressiveness);
}

// Square grid of n x n quads in the plane z = 0, each split along the
// diagonal from (x, y) to (x + 1, y + 1).
Mesh grid(int n) {
    // The mesh has (n + 1) * (n + 1) vertices and 2 * n * n triangles; grid(6) gives 49 and 72.
    // Vertices are stored row by row, so for n = 5 the point (2, 2) is vertex 2 * 6 + 2 = 14.
    // Tests name vertices by such numbers and depend on this order.
    Mesh m;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) m.positions.insert(m.positions.end(), {float(x), float(y), 0.0f});
    const auto id = [n](int x, int y) { return static_cast<uint32_t>(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            m.indices.insert(m.indices.end(),
                             {id(x, y), id(x + 1, y), id(x + 1, y + 1), id(x, y), id(x + 1, y + 1), id(x, y + 1)});
    return m;
}

// Unit sphere: an icosahedron with each triangle split into four per level.
Mesh icosphere(int levels) {
    // The golden ratio. The twelve corners are the points (0, +-1, +-t) and their cyclic
    // permutations, all at distance sqrt(1 + t * t), about 1.902, from the origin until they are
    // scaled to length 1.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<std::array<float, 3>> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<uint32_t> tris = {0, 11, 5, 0, 5,  1,  0,  1,  7,  0,  7, 10, 0, 10, 11, 1, 5, 9, 5, 11,
                                  4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9,  4, 3,  4,  2, 3, 2, 6, 3,
                                  6, 8, 3, 8,  9,  4,  9, 5, 2, 4,  11, 6, 2,  10, 8, 6, 7, 9, 8, 1};
    const auto unit = [](std::array<float, 3> v) {
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return std::array<float, 3>{v[0] / len, v[1] / len, v[2] / len};
    };
    for (auto& v : p) v = unit(v);
    for (int level = 0; level < levels; ++level) {
        // Maps an edge to the vertex at its middle, so that the two triangles sharing the edge get
        // the same new vertex. Without it each triangle would create its own copy and the sphere
        // would fall apart into unconnected pieces. It starts empty at each level because the
        // edges of the previous level no longer exist.
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> middle;
        const auto mid = [&](uint32_t a, uint32_t b) {
            // Sorting makes (a, b) and (b, a) the same key, since neighbouring triangles walk a
            // shared edge in opposite directions. The result holds references to the two
            // parameters, which is fine only because it is not used after the lambda returns.
            const auto key = std::minmax(a, b);
            const auto it = middle.find(key);
            if (it != middle.end()) return it->second;
            // The sum is not halved because unit scales it to length 1 anyway. The argument is
            // computed in full before the vector grows, so the reads of p[a] and p[b] are not
            // affected by a reallocation.
            p.push_back(unit({p[a][0] + p[b][0], p[a][1] + p[b][1], p[a][2] + p[b][2]}));
            const auto id = static_cast<uint32_t>(p.size() - 1);
            middle.emplace(key, id);
            return id;
        };
        std::vector<uint32_t> next;
        for (size_t i = 0; i < tris.size(); i += 3) {
            const uint32_t a = tris[i], b = tris[i + 1], c = tris[i + 2];
            const uint32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
            // Three corner triangles and the middle one, all with the winding of the parent.
            // Twenty triangles become 20 * 4 = 80 after one level and 1280 after three, with 642
            // vertices.
            next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        tris = std::move(next);
    }
    Mesh m;
    for (const auto& v : p) m.positions.insert(m.positions.end(), v.begin(), v.end());
    m.indices = std::move(tris);
    return m;
}

// Sets positions and corners only. Corner indices are converted to signed without a range check,
// so the mesh must already be valid; rejecting bad indices is tested through the flat interface
// instead.
Storage storage_from(const Mesh& m) {
    Storage s;
    s.vertices.resize(static_cast<size_t>(m.vertex_count()));
    for (uint32_t i = 0; i < s.vertices.size(); ++i) {
        const auto p = m.position(i);
        s.vertices[i].position = {p[0], p[1], p[2]};
    }
    s.triangles.resize(static_cast<size_t>(m.triangle_count()));
    for (size_t t = 0; t < s.triangles.size(); ++t)
        for (int c = 0; c < 3; ++c) s.triangles[t].corners[c] = static_cast<int32_t>(m.indices[3 * t + c]);
    return s;
}

// Vertices on an edge used by exactly one triangle.
std::vector<bool> open_boundary(const Mesh& m) {
    // Counts how often each undirected edge occurs. The key is sorted so that both directions land
    // on one entry: an edge between two neighbours reaches 2, one on the rim stays at 1. This is
    // computed from the mesh alone, independently of the on_border flags, so it can be used to
    // judge them.
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (size_t i = 0; i < m.indices.size(); i += 3)
        for (size_t j = 0; j < 3; ++j) ++uses[std::minmax(m.indices[i + j], m.indices[i + (j + 1) % 3])];
    std::vector<bool> border(static_cast<size_t>(m.vertex_count()), false);
    for (const auto& [edge, count] : uses)
        if (count == 1) border[edge.first] = border[edge.second] = true;
    return border;
}

// The plane is n . p + d = 0 with d = -dot(n, p0), so p0 gives zero error. The order of the points
// does not matter for the quadric, because reversing it negates both n and d and their products
// stay the same. The points must not be collinear, or the cross product is zero and has no
// direction.
QuadricMatrix plane_through(const vec3f& p0, const vec3f& p1, const vec3f& p2) {
    const vec3f n = normalized(cross(p1 - p0, p2 - p0));
    return QuadricMatrix::from_plane(n.x, n.y, n.z, -dot(n, p0));
}

// Turns the squared distance to a plane into its negative. A true sum of squares is never worse at
// both ends than the midpoint of a flat case requires, so this is how a test gets two equal ends
// that both beat the midpoint.
QuadricMatrix negated(QuadricMatrix q) {
    for (double& m : q.m) m = -m;
    return q;
}

// A tolerance of 0 demands equal components, and a NaN component fails at any tolerance.
void expect_near(const vec3f& actual, const vec3f& expected, double tolerance, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// The expected values follow 1e-9 * (iteration + 3)^aggressiveness: pass 0 gives 3^7 = 2187, hence
// 2.187e-6, and an exponent of 0 gives 1e-9 in every pass. The tolerance is relative, since the
// values span more than ten orders of magnitude.
TEST(CollapseThreshold, GrowsAsAPowerOfTheIteration) {
    const struct {
        int32_t iteration;
        double aggressiveness;
        double expected;
    } cases[] = {
        {0, 7.0, 2.187e-6},
        {99, 7.0, 114868.566764928},  // 1e-9 * 102^7
        {5, 7.0, 1e-9 * 2097152.0},   // 8^7
        {10, 0.0, 1e-9},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(collapse_threshold(c.iteration, c.aggressiveness), c.expected, c.expected * 1e-14)
            << "iteration " << c.iteration;
}

// Puts NaN in each position, because a plain chain of comparisons gives different answers
// depending on which operand is NaN. For (2, NaN, 7) the result must be 2; only three NaN inputs
// may give NaN.
TEST(LeastError, IgnoresNaN) {
    const struct {
        double e0, e1, e2, expected;
    } cases[] = {
        {3, 1, 2, 1}, {kNaN, 5, 4, 4}, {2, kNaN, 7, 2}, {kNaN, kNaN, 6, 6}, {-1, kNaN, kNaN, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(least_error(c.e0, c.e1, c.e2), c.expected);
    EXPECT_TRUE(std::isnan(least_error(kNaN, kNaN, kNaN)));
}

// Vertices 1 and 4 are unused; the triangles name the others out of order.
const Mesh kSparse = {{0, 0, 0, 9, 9, 9, 1, 0, 0, 1, 1, 0, 8, 8, 8, 0, 1, 0}, {5, 0, 2, 3, 5, 2}};

TEST(FlatInterface, TargetNotBelowCountKeepsTrianglesAndDropsUnusedVertices) {
    const struct {
        const char* what;
        std::vector<uint32_t> indices;
        int32_t target;
    } cases[] = {
        {"target equals count", kSparse.indices, 2},
        {"target above count", kSparse.indices, 3},
        {"largest target", kSparse.indices, std::numeric_limits<int32_t>::max()},
        // Only complete triples count; the dangling index is not even checked.
        {"index count 7 uses two triangles", {5, 0, 2, 3, 5, 2, 99}, 2},
    };
    // Survivors 0, 2, 3, 5 become 0, 1, 2, 3.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // The survivors' new numbers applied to 5, 0, 2, 3, 5, 2: 5 becomes 3, 0 stays, 2 becomes 1
    // and 3 becomes 2. Triangle order and corner order are both kept.
    const std::vector<uint32_t> indices = {3, 0, 1, 2, 3, 1};
    for (const auto& c : cases) {
        const Result r = run(kSparse.positions.data(), kSparse.vertex_count(), c.indices.data(),
                             static_cast<int32_t>(c.indices.size()), c.target);
        EXPECT_EQ(r.triangles, 2) << c.what;
        EXPECT_EQ(r.vertex_count, 4) << c.what;
        EXPECT_EQ(r.index_count, 6) << c.what;
        EXPECT_EQ(r.mesh.positions, positions) << c.what;
        EXPECT_EQ(r.mesh.indices, indices) << c.what;
    }
}

TEST(FlatInterface, RejectsBadInputWithEmptyAllocatedOutputs) {
    // Exactly sized heap copies, so that any read past the counts is caught by
    // the address sanitizer build.
    const std::vector<float> v(kSparse.positions);
    const std::vector<uint32_t> in_range(kSparse.indices);
    // With six vertices the largest valid index is 5, so 6 is the first value that must be
    // refused.
    const std::vector<uint32_t> at_count = {0, 1, 6};
    // This value would turn into -1 if it were converted to int32_t before the range check, and
    // would then pass a test that only looks for indices that are too large.
    const std::vector<uint32_t> huge = {0, 1, 0xffffffffu};
    const struct {
        const char* what;
        const float* vertices;
        int32_t vertex_count;
        const uint32_t* indices;
        int32_t index_count;
    } cases[] = {
        {"index equal to vertex count", v.data(), 6, at_count.data(), 3},
        {"largest index", v.data(), 6, huge.data(), 3},
        {"negative vertex count", v.data(), -1, in_range.data(), 6},
        {"negative index count", v.data(), 6, in_range.data(), -3},
        {"null vertices", nullptr, 6, in_range.data(), 6},
        {"null indices", v.data(), 6, nullptr, 6},
        {"null indices, partial triangle only", v.data(), 6, nullptr, 2},
        {"fewer vertices than indices need", v.data(), 3, in_range.data(), 6},
    };
    for (const auto& c : cases) {
        // The target is 0, so no case can take the path that returns the input unchanged.
        const Result r = run(c.vertices, c.vertex_count, c.indices, c.index_count, 0);
        EXPECT_EQ(r.triangles, 0) << c.what;
        EXPECT_EQ(r.vertex_count, 0) << c.what;
        EXPECT_EQ(r.index_count, 0) << c.what;
        EXPECT_TRUE(r.vertices_allocated && r.indices_allocated) << c.what;
    }
}

TEST(FlatInterface, EmptyInputsAndMissingOutputPointers) {
    for (const int32_t target : {-1, 0, 5}) {
        const Result empty = run(nullptr, 0, nullptr, 0, target);
        EXPECT_EQ(empty.triangles, 0);
        EXPECT_EQ(empty.vertex_count, 0);
        EXPECT_TRUE(empty.vertices_allocated && empty.indices_allocated);
        // Vertices without triangles are all unused.
        const Result no_triangles = run(kSparse.positions.data(), kSparse.vertex_count(), nullptr, 0, target);
        EXPECT_EQ(no_triangles.vertex_count, 0);
        EXPECT_TRUE(no_triangles.vertices_allocated && no_triangles.indices_allocated);
    }

    // The four calls share these variables and each leaves out a different output pointer. An
    // array stored by one of the calls would still be visible in the null checks after the last
    // one.
    float* v = nullptr;
    uint32_t* i = nullptr;
    int32_t vc = -1;
    int32_t ic = -1;
    const float* in_v = kSparse.positions.data();
    const uint32_t* in_i = kSparse.indices.data();
    EXPECT_EQ(simplify_mesh_ffi(in_v, 6, in_i, 6, 0, nullptr, &vc, &i, 7.0, &ic), 0);
    EXPECT_EQ(simplify_mesh_ffi(in_v, 6, in_i, 6, 0, &v, nullptr, &i, 7.0, &ic), 0);
    EXPECT_EQ(simplify_mesh_ffi(in_v, 6, in_i, 6, 0, &v, &vc, nullptr, 7.0, &ic), 0);
    EXPECT_EQ(simplify_mesh_ffi(in_v, 6, in_i, 6, 0, &v, &vc, &i, 7.0, nullptr), 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(i, nullptr);
    simplify_free(nullptr);
}

TEST(FlatInterface, CallableFromC) {
    int32_t vc = -1;
    int32_t ic = -1;
    EXPECT_EQ(simplify_call_from_c(&vc, &ic), 1);
    EXPECT_EQ(vc, 3);
    EXPECT_EQ(ic, 3);
}

// Each vertex owns a contiguous slice of refs, starting at first_ref and ref_count long. Vertex 0
// is in both triangles and takes entries 0 and 1, vertex 1 takes entry 2, vertex 2 entries 3 and
// 4, and vertex 3 entry 5. Within a slice the triangles ascend.
TEST(UpdateMesh, BuildsReferencesInTriangleOrder) {
    // Square split into (0, 1, 2) and (0, 2, 3).
    Storage s = storage_from({{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}});
    update_mesh(s, 0);
    const std::vector<std::pair<int32_t, int32_t>> ranges = {{0, 2}, {2, 1}, {3, 2}, {5, 1}};
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(s.vertices[i].first_ref, ranges[i].first) << "vertex " << i;
        EXPECT_EQ(s.vertices[i].ref_count, ranges[i].second) << "vertex " << i;
    }
    const std::vector<std::pair<int32_t, int32_t>> refs = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}};
    ASSERT_EQ(s.refs.size(), refs.size());
    for (size_t k = 0; k < refs.size(); ++k) {
        EXPECT_EQ(s.refs[k].triangle, refs[k].first) << "entry " << k;
        EXPECT_EQ(s.refs[k].corner, refs[k].second) << "entry " << k;
    }

    // Later rebuilds drop removed triangles but keep the pass-0 data.
    s.triangles[0].removed = 1;
    // An arbitrary marker: a rebuild that recomputed the quadrics would overwrite it, and the
    // collapses accumulated in them would be lost.
    s.vertices[2].quadric.m[9] = 42.0;
    // Only triangle (0, 2, 3) is left and moves to slot 0. Vertex 1 keeps its place in the vertex
    // array with no references, so vertex 2 now starts at entry 1, right after the single entry of
    // vertex 0.
    update_mesh(s, 5);
    ASSERT_EQ(s.triangles.size(), 1u);
    EXPECT_EQ(s.triangles[0].corners[1], 2);
    EXPECT_EQ(s.vertices[1].ref_count, 0);
    EXPECT_EQ(s.vertices[2].first_ref, 1);
    EXPECT_EQ(s.refs.size(), 3u);
    EXPECT_EQ(s.vertices[2].quadric.m[9], 42.0);
}

TEST(UpdateMesh, FindsOpenBoundaries) {
    // Closed: each of the six edges belongs to two faces. Leaving out the last face, (0, 3, 2),
    // opens the edges between 0, 2 and 3, so vertex 1 alone stays off the border.
    const Mesh tetrahedron = {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}};
    Mesh fan = {{0, 0, 0}, {}};
    for (uint32_t i = 0; i < 6; ++i) {
        const double angle = i * 3.14159265358979 / 3;
        fan.positions.insert(fan.positions.end(), {float(std::cos(angle)), float(std::sin(angle)), 0.0f});
        // The modulo closes the ring: for i = 5 the triangle is (0, 6, 1). Without it the last
        // triangle would name a vertex that does not exist.
        fan.indices.insert(fan.indices.end(), {0, 1 + i, 1 + (i + 1) % 6});
    }
    const struct {
        const char* what;
        Mesh mesh;
        std::vector<int32_t> expected;
    } cases[] = {
        {"lone triangle", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}}, {1, 1, 1}},
        {"square", {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}}, {1, 1, 1, 1}},
        {"closed tetrahedron", tetrahedron, {0, 0, 0, 0}},
        {"hexagon fan", fan, {0, 1, 1, 1, 1, 1, 1}},
        {"tetrahedron missing a face", {tetrahedron.positions, {0, 2, 1, 0, 1, 3, 1, 2, 3}}, {1, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        Storage s = storage_from(c.mesh);
        update_mesh(s, 0);
        std::vector<int32_t> border;
        for (const Vertex& v : s.vertices) border.push_back(v.on_border);
        EXPECT_EQ(border, c.expected) << c.what;
    }
}

TEST(UpdateMesh, PlaneQuadricsAndNormals) {
    Storage s = storage_from({{0, 0, 1, 2, 0, 1, 0, 2, 1}, {0, 1, 2}});
    update_mesh(s, 0);
    // For the plane (0, 0, 1, -1) the only non-zero products are c * c = 1, c * d = -1 and d * d =
    // 1, in the last three places. Each vertex belongs to one triangle, so its quadric is this
    // single plane and the values can be compared exactly.
    const double expected[10] = {0, 0, 0, 0, 0, 0, 0, 1, -1, 1};  // plane z - 1 = 0
    for (const Vertex& v : s.vertices)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(v.quadric.m[i], expected[i]) << "m" << i;
    expect_near(s.triangles[0].normal, {0, 0, 1}, 0, "normal");
    for (double e : s.triangles[0].errors) EXPECT_EQ(e, 0.0);
}

TEST(CalculateError, PlacementAndTieBreaking) {
    const vec3f origin{0, 0, 0};
    const vec3f two_x{2, 0, 0};
    const QuadricMatrix none;
    const QuadricMatrix ground = QuadricMatrix::from_plane(0, 0, 1, 0);
    // Three planes meeting only at (1, 2, 3).
    const QuadricMatrix corner = QuadricMatrix::from_plane(1, 0, 0, -1) + QuadricMatrix::from_plane(0, 1, 0, -2) +
                                 QuadricMatrix::from_plane(0, 0, 1, -3);
    // The four sides of a pyramid over the square (+-1, +-1, 0) with its apex
    // at (0, 0, 2).
    const vec3f apex{0, 0, 2};
    const QuadricMatrix pyramid = plane_through({1, -1, 0}, {1, 1, 0}, apex) +
                                  plane_through({1, 1, 0}, {-1, 1, 0}, apex) +
                                  plane_through({-1, 1, 0}, {-1, -1, 0}, apex) +
                                  plane_through({-1, -1, 0}, {1, -1, 0}, apex);
    // Each row gives the two quadrics, which are added, and the two ends. With both ends on the
    // border the solved point is not used: the planes x = 1, y = 2, z = 3 give 1 + 4 + 9 = 14 at
    // either end and 0 + 4 + 9 = 13 at the midpoint, which wins. In the tie at x = 0.5, one end
    // and the midpoint are both 0.25 away in squared distance.
    const struct {
        const char* what;
        QuadricMatrix qa, qb;
        vec3f pa, pb;
        int32_t border_a, border_b;
        vec3f expected_position;
        double expected_error;
    } cases[] = {
        {"flat: all equal, midpoint wins", ground, ground, origin, two_x, 0, 0, {1, 0, 0}, 0},
        {"b alone on the plane", QuadricMatrix::from_plane(1, 0, 0, -2), none, origin, two_x, 0, 0, two_x, 0},
        {"a alone on the plane", none, QuadricMatrix::from_plane(1, 0, 0, 0), origin, two_x, 0, 0, origin, 0},
        {"a and b tie below the midpoint: b wins", negated(QuadricMatrix::from_plane(1, 0, 0, -1)), none, origin,
         two_x, 0, 0, two_x, -1},
        {"a and midpoint tie: midpoint wins", QuadricMatrix::from_plane(1, 0, 0, -0.5), none, origin, two_x, 0, 0,
         {1, 0, 0}, 0.25},
        {"NaN candidate ignored", ground, none, {kInf, 0, 0}, two_x, 0, 0, two_x, 0},
        {"solvable: Cramer's rule", corner, none, origin, two_x, 0, 0, {1, 2, 3}, 0},
        {"solvable, one end on the border: still solved", corner, none, origin, two_x, 1, 0, {1, 2, 3}, 0},
        {"solvable, both on the border: candidates only", corner, none, origin, two_x, 1, 1, {1, 0, 0}, 13},
        {"pyramid apex", pyramid, none, origin, {1, 0, 0}, 0, 0, apex, 0},
    };
    for (const auto& c : cases) {
        Storage s;
        s.vertices.resize(2);
        s.vertices[0].quadric = c.qa;
        s.vertices[1].quadric = c.qb;
        s.vertices[0].position = c.pa;
        s.vertices[1].position = c.pb;
        s.vertices[0].on_border = c.border_a;
        s.vertices[1].on_border = c.border_b;
        // A position that no case expects, so an output left unwritten fails the comparison.
        vec3f p{-7, -7, -7};
        const double error = calculate_error(s, 0, 1, p);
        EXPECT_NEAR(error, c.expected_error, 1e-12) << c.what;
        expect_near(p, c.expected_position, 1e-12, c.what);
    }

    // A NaN in the quadric itself spoils every candidate, unlike a NaN that comes from one bad
    // position, so the error has to come out as NaN.
    Storage nan_quadric;
    nan_quadric.vertices.resize(2);
    nan_quadric.vertices[0].quadric.m[0] = kNaN;
    vec3f p;
    EXPECT_TRUE(std::isnan(calculate_error(nan_quadric, 0, 1, p)));
}

// Triangle 0 = (u, v, a) with u = (0, 0, 0), v = (1, 0, 0), a = (0.5, 1, 0);
// triangle 1 = (a, b, w) contains the other end b. Only triangle 0 is
// checked against the new position of a.
TEST(Flipped, RefusesFoldsAndSlivers) {
    const Mesh mesh = {{0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, 2, 0, -0.5f, 1.5f, 0}, {0, 1, 2, 2, 3, 4}};
    // Moving a to (0.5, c, s) tilts triangle 0 about the edge from u to v, and its new unit normal
    // is (0, -s, c). Its dot product with the stored (0, 0, 1) is therefore c, and the two values
    // bracket the limit from both sides.
    const double c21 = 0.21, s21 = std::sqrt(1 - c21 * c21);
    const double c19 = 0.19, s19 = std::sqrt(1 - c19 * c19);
    const struct {
        const char* what;
        vec3f p;
        bool expected;
        bool remove_checked = false;
        vec3f stored_normal = {0, 0, 1};
    } cases[] = {
        {"unmoved", {0.5, 1, 0}, false},
        {"far but open", {0.5, 10, 0}, false},
        {"sliver: edges from p almost parallel", {0.5, 30, 0}, true},
        {"folded across the opposite edge", {0.5, -1, 0}, true},
        {"tilted 78 degrees (dot 0.21)", {0.5, c21, s21}, false},
        {"tilted 79 degrees (dot 0.19)", {0.5, c19, s19}, true},
        // Checks use the normal from the start of the run.
        {"stored normal reversed", {0.5, 1, 0}, true, false, {0, 0, -1}},
        {"removed triangle not checked", {0.5, -1, 0}, false, true},
    };
    for (const auto& c : cases) {
        Storage s = storage_from(mesh);
        update_mesh(s, 0);
        s.triangles[0].normal = c.stored_normal;
        s.triangles[0].removed = c.remove_checked;
        // One mark per triangle around vertex 2. The fill value 7 is neither 0 nor 1, so an entry
        // that flipped skips can be told from one it writes. The marks are compared only when the
        // collapse is allowed.
        std::vector<int32_t> scratch(static_cast<size_t>(s.vertices[2].ref_count), 7);
        EXPECT_EQ(flipped(s, c.p, 2, 3, s.vertices[2], s.vertices[3], scratch), c.expected) << c.what;
        if (!c.expected) {
            // Triangle 1 vanishes with the collapse; a removed one keeps its mark.
            EXPECT_EQ(scratch, (std::vector<int32_t>{c.remove_checked ? 7 : 0, 1})) << c.what;
        }
    }
}

// Positions are exact in float for the grids used here, so they identify
// vertices across runs that renumber them.
using Point = std::array<float, 3>;

TEST(Simplify, BorderVerticesOnlyMergeWithBorderVertices) {
    // One collapse per call (target one below the count): each step must
    // merge two vertices that are both on the open boundary or both inside.
    // On a flat grid every candidate has error 0, so the kept vertex goes to
    // the midpoint of the edge.
    Mesh m = grid(6);
    // Counted so that the test cannot pass by seeing one kind of merge only; both totals must be
    // positive at the end.
    int border_merges = 0;
    int interior_merges = 0;
    for (int step = 0; step < 200; ++step) {
        const std::vector<bool> border = open_boundary(m);
        // The returned mesh becomes the next input, so borders are recomputed for every step. An
        // unchanged count means that no collapse is possible any more and ends the loop before the
        // step limit.
        const Result r = run(m, m.triangle_count() - 1);
        if (r.triangles == m.triangle_count()) break;
        ASSERT_LT(r.triangles, m.triangle_count());

        std::set<Point> now;
        for (uint32_t i = 0; i < static_cast<uint32_t>(r.vertex_count); ++i) now.insert(r.mesh.position(i));
        std::set<Point> before;
        // May hold more than the two merged vertices. The grid corner (6, 0) has a single
        // triangle, and if the opposite edge from (5, 0) to (6, 1) collapses, that triangle goes
        // and the corner is dropped as unused. The merged pair is therefore found by its midpoint.
        std::vector<uint32_t> gone;
        for (uint32_t i = 0; i < static_cast<uint32_t>(m.vertex_count()); ++i) {
            before.insert(m.position(i));
            if (!now.contains(m.position(i))) gone.push_back(i);
        }
        std::vector<Point> added;
        for (const Point& p : now)
            if (!before.contains(p)) added.push_back(p);
        ASSERT_EQ(added.size(), 1u) << "step " << step;

        int pairs = 0;
        for (size_t i = 0; i < gone.size(); ++i)
            for (size_t j = i + 1; j < gone.size(); ++j) {
                const Point a = m.position(gone[i]), b = m.position(gone[j]);
                if (Point{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2} != added[0]) continue;
                ++pairs;
                EXPECT_EQ(border[gone[i]], border[gone[j]]) << "step " << step;
                ++(border[gone[i]] ? border_merges : interior_merges);
            }
        ASSERT_EQ(pairs, 1) << "step " << step;
        m = r.mesh;
    }
    EXPECT_GT(border_merges, 0);
    EXPECT_GT(interior_merges, 0);
}

TEST(Simplify, InteriorVertexOfAFanNeverMovesToTheRim) {
    // Every edge from the centre joins it to the rim, so the centre can never
    // collapse, however far the run goes.
    Mesh fan = {{0, 0, 0}, {}};
    for (uint32_t i = 0; i < 8; ++i) {
        const double angle = i * 3.14159265358979 / 4;
        fan.positions.insert(fan.positions.end(), {float(2 * std::cos(angle)), float(2 * std::sin(angle)), 0.0f});
        fan.indices.insert(fan.indices.end(), {0, 1 + i, 1 + (i + 1) % 8});
    }
    // Result vertices keep their input order, so the centre is still vertex 0, and each remaining
    // triangle must still start with it.
    const Result r = run(fan, 0);
    EXPECT_LT(r.triangles, 8);
    ASSERT_GT(r.vertex_count, 0);
    EXPECT_EQ(r.mesh.position(0), (Point{0, 0, 0}));
    for (uint32_t i = 0; i < static_cast<uint32_t>(r.triangles); ++i) EXPECT_EQ(r.mesh.indices[3 * i], 0u);
}

TEST(Simplify, ZeroAreaTriangleNeverCollapses) {
    // Added to a flat grid along its lower side, sharing the grid's vertices.
    const struct {
        const char* what;
        std::vector<uint32_t> degenerate;
    } cases[] = {
        {"three collinear corners", {0, 1, 2}},
        {"repeated corner", {1, 1, 2}},
    };
    for (const auto& c : cases) {
        Mesh m = grid(4);
        m.indices.insert(m.indices.end(), c.degenerate.begin(), c.degenerate.end());

        Storage s = storage_from(m);
        update_mesh(s, 0);
        // No ordered comparison with NaN is true, so an error of NaN can never count as below a
        // threshold.
        for (double e : s.triangles.back().errors) EXPECT_TRUE(std::isnan(e)) << c.what;

        const Result r = run(m, 0);
        EXPECT_LT(r.triangles, m.triangle_count()) << c.what;
        // The degenerate triangle survives with its corners where they were.
        const std::vector<Point> wanted = {m.position(c.degenerate[0]), m.position(c.degenerate[1]),
                                           m.position(c.degenerate[2])};
        // The search goes by position because the run renumbers vertices and may move the triangle
        // within the list. The corners must match in their original order.
        bool found = false;
        for (size_t i = 0; i < r.mesh.indices.size(); i += 3) {
            const std::vector<Point> got = {r.mesh.position(r.mesh.indices[i]), r.mesh.position(r.mesh.indices[i + 1]),
                                            r.mesh.position(r.mesh.indices[i + 2])};
            found = found || got == wanted;
        }
        EXPECT_TRUE(found) << c.what;
    }
}

// Checks that every index is in range and every vertex is used. A failed ASSERT leaves only this
// function, not the calling test, which goes on with its next case. The range check has to come
// before the write to used.
void expect_compact(const Result& r, const char* what) {
    ASSERT_EQ(r.index_count, 3 * r.triangles) << what;
    std::vector<bool> used(static_cast<size_t>(r.vertex_count), false);
    for (uint32_t i : r.mesh.indices) {
        ASSERT_LT(i, static_cast<uint32_t>(r.vertex_count)) << what;
        used[i] = true;
    }
    for (size_t i = 0; i < used.size(); ++i) EXPECT_TRUE(used[i]) << what << ": vertex " << i << " unused";
}

TEST(Simplify, HostileGeometryStaysInBounds) {
    const auto with_triangles = [](Mesh m, std::vector<uint32_t> extra) {
        m.indices.insert(m.indices.end(), extra.begin(), extra.end());
        return m;
    };
    // Takes the mesh by value and returns the altered copy. Vertex 14 of grid(5) lies in the
    // interior, so the bad coordinate reaches all the triangles around it.
    const auto with_position = [](Mesh m, uint32_t vertex, Point p) {
        for (int i = 0; i < 3; ++i) m.positions[3 * vertex + i] = p[i];
        return m;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Mesh one_point = grid(5);
    for (float& x : one_point.positions) x = 1.0f;
    const struct {
        const char* what;
        Mesh mesh;
    } cases[] = {
        {"three triangles on one edge", with_triangles(grid(5), {7, 8, 30, 8, 7, 31})},
        {"duplicated and reversed triangles", with_triangles(grid(5), {0, 1, 7, 0, 1, 7, 7, 1, 0})},
        {"all vertices at one point", one_point},
        {"NaN position", with_position(grid(5), 14, {nan, 0, 0})},
        {"infinite position", with_position(grid(5), 14, {inf, -inf, 0})},
        {"near-float-max position", with_position(grid(5), 14, {3e38f, -3e38f, 3e38f})},
    };
    for (const auto& c : cases) {
        // Nothing is said about the shape or about reaching the target, since such input may block
        // collapses; only the triangle count and the consistency of the indices are checked.
        for (const int32_t target : {-5, 0, 20}) {
            const Result r = run(c.mesh, target);
            EXPECT_LE(r.triangles, c.mesh.triangle_count()) << c.what;
            expect_compact(r, c.what);
        }
    }
}

TEST(Simplify, ClosedSphereReachesTarget) {
    const Mesh sphere = icosphere(3);  // 1280 triangles
    for (const int32_t target : {1000, 640, 128}) {
        const Result r = run(sphere, target);
        const std::string what = "target " + std::to_string(target);
        // Each collapse on a closed surface removes two triangles.
        EXPECT_LE(r.triangles, target) << what;
        // Both the input count and the targets are even, so steps of two can land on the target
        // exactly; the bound leaves room for one further step.
        EXPECT_GE(r.triangles, target - 2) << what;
        expect_compact(r, what.c_str());
        for (uint32_t i = 0; i < static_cast<uint32_t>(r.vertex_count); ++i) {
            const Point p = r.mesh.position(i);
            EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 0.1) << what;
        }
    }
    // Without growth the threshold stays at 1e-9, below every edge's error on
    // a curved surface, so nothing collapses.
    EXPECT_EQ(run(sphere, 0, 0.0).triangles, sphere.triangle_count());
}

TEST(Simplify, ConcurrentRunsAreIndependent) {
    const Mesh sphere = icosphere(3);
    const Result alone = run(sphere, 300);
    // Each thread writes its own element, and both are joined before the results are read, so the
    // test itself has no shared writes. Exact equality is expected because equal input goes
    // through the same operations in the same order.
    Result threaded[2];
    std::thread first([&] { threaded[0] = run(sphere, 300); });
    std::thread second([&] { threaded[1] = run(sphere, 300); });
    first.join();
    second.join();
    for (const Result& r : threaded) {
        EXPECT_EQ(r.triangles, alone.triangles);
        EXPECT_EQ(r.mesh.positions, alone.mesh.positions);
        EXPECT_EQ(r.mesh.indices, alone.mesh.indices);
    }
}

}  // namespace
}  // namespace Simplify
