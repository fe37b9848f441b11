/*
 * Runs the whole stage on small documents built in memory and checks the rewritten JSON, the
 * decoded accessors, the totals and the log lines. Most tests go through both algorithm names,
 * because the two share welding and error handling but write attributes differently. A recording
 * reporter stands in for the real one, capturing the log and choosing when to cancel. Mesh sizes
 * are small enough that the expected counts can be worked out by hand.
 */
#include "simplify_stage/simplify_stage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "accessors/accessors.hpp"
#include "glb/test_document.hpp"
#include "simplify_stage/log_lines.hpp"

namespace quelt_optimizer {
namespace {

using quelt_test::DocBuilder;
using Vec3 = std::array<float, 3>;

// Records log lines and fails the test on any stage or advance call, which holds the stage to
// reporting through log lines only.
class LogReporter : public ProgressReporter {
public:
    // The argument is how many polls answer "no" before cancelling starts: 0 cancels at the first
    // poll, 2 at the third. A negative value never cancels.
    explicit LogReporter(int cancel_from_poll = -1) : cancel_from_poll_(cancel_from_poll) {}
    void start_stage(const std::string&, uint64_t) override { ADD_FAILURE() << "start_stage"; }
    void advance(uint64_t) override { ADD_FAILURE() << "advance"; }
    void finish_stage() override { ADD_FAILURE() << "finish_stage"; }
    void log(const std::string& message) override { lines.push_back(message); }
    bool is_cancelled() override { return cancel_from_poll_ >= 0 && polls_++ >= cancel_from_poll_; }
    std::vector<std::string> lines;

private:
    int cancel_from_poll_;
    int polls_ = 0;
};

// An n x n grid of quads in the y = 0 plane, unindexed corners welded later.
struct Grid {
    std::vector<Vec3> positions;
    std::vector<uint32_t> indices;
};
// Gives (n + 1) squared vertices and 2n squared triangles, so n = 4 makes 25 and 32. A nonzero
// `bump` gives the surface a wavy height, so collapsing an edge has a cost.
Grid grid(int n, float bump = 0.0f) {
    Grid g;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = static_cast<float>(i) / n, z = static_cast<float>(j) / n;
            g.positions.push_back({x, bump * std::sin(7 * x) * std::cos(5 * z), z});
        }
    }
    const auto row = static_cast<uint32_t>(n + 1);
    for (uint32_t j = 0; j < static_cast<uint32_t>(n); ++j) {
        for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) {
            const uint32_t a = j * row + i;
            // Splits the quad along the diagonal from `a + 1` to `a + row`, with both halves wound
            // the same way. For n = 4 the first quad gives {0, 5, 1} and {1, 5, 6}.
            g.indices.insert(g.indices.end(), {a, a + row, a + 1, a + 1, a + row, a + row + 1});
        }
    }
    return g;
}

// Uses EXPECT because the fatal ASSERT macros need a function returning void; after a failed read
// the caller gets an empty list.
std::vector<Vec3> vec3s(const GlbData& glb, uint64_t accessor) {
    auto v = read_vec3_accessor(accessor, glb.json["accessors"], glb.json, glb.bin);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::vector<Vec3>{};
}

// Looks at the first primitive only, which is enough where each mesh holds one. The reference
// points into the document, so `glb` has to outlive it.
const Json& attributes_of(const GlbData& glb, size_t mesh) { return glb.json["meshes"][mesh]["primitives"][0]["attributes"]; }

TEST(SimplifyLog, Lines) {
    EXPECT_EQ(simplify_log::primitive(2, 3, 12, 24), "Simplifying primitive 2/3  (12 triangles, 24 vertices)...");
    EXPECT_EQ(simplify_log::welded(24, 8), "  Welded: 24 -> 8 unique vertices");
    EXPECT_EQ(simplify_log::triangles(1000, 333), "  1000 -> 333 triangles (33%)");
    EXPECT_EQ(simplify_log::triangles(8, 5), "  8 -> 5 triangles (62%)");  // 62.5: halves go to even
    EXPECT_EQ(simplify_log::complete(0, 0), "Simplification complete: 0 -> 0 triangles");
}

// Three ways to have nothing to simplify: no primitives and no meshes both succeed, while missing
// accessors are an error. The last document still has its meshes, so it shows that the accessors
// are checked on their own.
TEST(SimplifyStage, DocumentsWithoutWork) {
    DocBuilder empty;
    LogReporter log;
    auto totals = run_simplify(empty.glb, "quadric", log, 0.5f);
    ASSERT_TRUE(totals.ok());
    EXPECT_EQ(totals->original_triangles, 0u);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Simplification complete: 0 -> 0 triangles"}));

    DocBuilder no_meshes;
    no_meshes.glb.json.erase("meshes");
    LogReporter log2;
    ASSERT_TRUE(run_simplify(no_meshes.glb, "quadric", log2, 0.5f).ok());
    EXPECT_EQ(log2.lines, (std::vector<std::string>{"No meshes found"}));

    DocBuilder no_accessors;
    no_accessors.glb.json.erase("accessors");
    LogReporter log3;
    EXPECT_EQ(run_simplify(no_accessors.glb, "quadric", log3, 0.5f).error().message(), "No accessors");
}

TEST(SimplifyStage, CubeWeldsTo8AndKeepsEverythingAtRatioOne) {
    // 24 vertices: each corner three times, one per face, with flat normals.
    const Vec3 corner[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Corners run counter-clockwise seen from outside. For the first face, edges (0, 1, 0) and (1,
    // 1, 0) have the cross product (0, 0, -1), matching its listed normal. The quadric path
    // derives normals from this winding, so a reversed face would break the outward check below.
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    const Vec3 face_normal[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    std::vector<Vec3> p, n;
    std::vector<uint32_t> idx;
    for (int f = 0; f < 6; ++f) {
        const auto base = static_cast<uint32_t>(p.size());
        for (int k = 0; k < 4; ++k) {
            p.push_back(corner[faces[f][k]]);
            n.push_back(face_normal[f]);
        }
        // Two triangles per face, 12 in all, sharing the face's four vertices but none with other
        // faces.
        idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    for (const char* algorithm : {"quadric", "meshopt"}) {
        DocBuilder doc;
        doc.primitive(p, n, idx);
        LogReporter log;
        // At ratio 1 the target equals the input count, so only welding changes the mesh and the
        // exact numbers can be checked.
        auto totals = run_simplify(doc.glb, algorithm, log, 1.0f);
        ASSERT_TRUE(totals.ok()) << algorithm;
        EXPECT_EQ(totals->original_triangles, 12u);
        EXPECT_EQ(totals->simplified_triangles, 12u) << algorithm;
        ASSERT_GE(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0], "Simplifying primitive 1/1  (12 triangles, 24 vertices)...");
        EXPECT_EQ(log.lines[1], "  Welded: 24 -> 8 unique vertices");
        const Json& attributes = attributes_of(doc.glb, 0);
        EXPECT_EQ(vec3s(doc.glb, attributes["POSITION"].get<uint64_t>()).size(), 8u) << algorithm;
        const auto normals = vec3s(doc.glb, attributes["NORMAL"].get<uint64_t>());
        if (std::string(algorithm) == "quadric") {
            // Smooth area-weighted normals: unit length, pointing out of the
            // cube at every corner (no longer along one axis).
            const auto positions = vec3s(doc.glb, attributes["POSITION"].get<uint64_t>());
            ASSERT_EQ(normals.size(), positions.size());
            for (size_t k = 0; k < normals.size(); ++k) {
                const Vec3& v = normals[k];
                EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0f, 1e-5f);
                // The cube's centre is at 0.5 on each axis, so the bracket is -0.5 or +0.5 and
                // each normal component must have the same sign.
                for (int a = 0; a < 3; ++a) EXPECT_GT(v[a] * (positions[k][a] - 0.5f), 0.0f);
            }
        } else {
            // Copied from the representative (the last input vertex at that corner).
            for (const Vec3& v : normals) EXPECT_EQ(std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]), 1.0f);
        }
        // Shows that the declared length was brought up to date after the new data was appended.
        EXPECT_EQ(doc.glb.json["buffers"][0]["byteLength"], doc.glb.bin.size());
    }
}

TEST(SimplifyStage, BothAlgorithmsReduceAGridAndValidateTheirOutput) {
    for (const char* algorithm : {"quadric", "meshopt"}) {
        // 441 vertices and 800 triangles, with a wavy interior.
        const Grid g = grid(20, 0.2f);
        DocBuilder doc;
        doc.primitive(g.positions, {}, g.indices);
        LogReporter log;
        auto totals = run_simplify(doc.glb, algorithm, log, 0.25f);
        ASSERT_TRUE(totals.ok()) << algorithm;
        EXPECT_EQ(totals->original_triangles, 800u);
        // The target is 200. The looser limit leaves room for meshopt, which may stop early
        // because it cannot remove border vertices.
        EXPECT_LE(totals->simplified_triangles, 400u) << algorithm;
        EXPECT_GT(totals->simplified_triangles, 0u) << algorithm;
        const Json& prim = doc.glb.json["meshes"][0]["primitives"][0];
        auto indices = read_indices(prim["indices"].get<uint64_t>(), doc.glb.json["accessors"], doc.glb.json, doc.glb.bin);
        const auto positions = vec3s(doc.glb, prim["attributes"]["POSITION"].get<uint64_t>());
        ASSERT_TRUE(indices.ok());
        // Ties the reported total to what was really written; this works because the document has
        // a single primitive.
        EXPECT_EQ(indices->size(), 3 * totals->simplified_triangles);
        for (uint32_t i : *indices) ASSERT_LT(i, positions.size()) << algorithm;
        // Bounds of the new positions; the rim of the grid survives on both
        // paths (meshopt locks borders, the quadric path keeps border
        // vertices on the border), so x and z still span 0 to 1.
        const Json& accessor = doc.glb.json["accessors"][prim["attributes"]["POSITION"].get<size_t>()];
        EXPECT_EQ(accessor["min"][0], 0.0);
        EXPECT_EQ(accessor["max"][2], 1.0);
    }
}

TEST(SimplifyStage, MeshoptLocksTheBorder) {
    const Grid g = grid(16);
    DocBuilder doc;
    doc.primitive(g.positions, {}, g.indices);
    LogReporter log;
    // Asks for 51 of 512 triangles, low enough that the rim would be reduced too if it were not
    // locked.
    ASSERT_TRUE(run_simplify(doc.glb, "meshopt", log, 0.1f).ok());
    const auto positions = vec3s(doc.glb, attributes_of(doc.glb, 0)["POSITION"].get<uint64_t>());
    size_t border = 0;
    // Exact comparison works because the rim coordinates are exactly 0 or 1 and meshopt keeps
    // vertices where they are.
    for (const Vec3& p : positions) border += (p[0] == 0 || p[0] == 1 || p[2] == 0 || p[2] == 1);
    EXPECT_EQ(border, 64u);  // every rim vertex of the 16 x 16 grid is still there
}

TEST(SimplifyStage, OtherAttributesFollowTheirVertices) {
    // Two triangles sharing an edge, duplicated positions with different
    // texture coordinates and an unsigned-byte colour with `normalized`.
    const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    for (const char* algorithm : {"quadric", "meshopt"}) {
        DocBuilder doc;
        Json& prim = doc.primitive(p, {}, {});
        prim["attributes"]["TEXCOORD_0"] =
            doc.add_accessor(std::vector<float>{0, 0, 1, 0, 0, 1, 5, 5, 1, 1, 6, 6}, 6, "VEC2", 5126);
        // 24 bytes are six elements of four components.
        prim["attributes"]["COLOR_0"] = doc.add_accessor(std::vector<uint8_t>(24, 200), 6, "VEC4", 5121);
        doc.glb.json["accessors"].back()["normalized"] = true;
        LogReporter log;
        ASSERT_TRUE(run_simplify(doc.glb, algorithm, log, 1.0f).ok()) << algorithm;
        const Json& attributes = attributes_of(doc.glb, 0);
        const Json& colour = doc.glb.json["accessors"][attributes["COLOR_0"].get<size_t>()];
        // The format must survive the copy, while the count drops from 6 to the 4 welded vertices.
        EXPECT_EQ(colour["normalized"], true) << algorithm;
        EXPECT_EQ(colour["componentType"], 5121) << algorithm;
        EXPECT_EQ(colour["count"], 4) << algorithm;
        auto uv = read_accessor_raw(attributes["TEXCOORD_0"].get<uint64_t>(), doc.glb.json["accessors"], doc.glb.json, doc.glb.bin);
        ASSERT_TRUE(uv.ok());
        std::vector<float> coords(uv->size() / 4);
        // Copies the raw bytes into floats instead of casting the pointer, which avoids alignment
        // and aliasing trouble.
        std::memcpy(coords.data(), uv->data(), uv->size());
        // Vertex (1, 0, 0) appears as input 1 and 3; the later one (5, 5)
        // wins. Vertex (0, 0, 1) likewise takes (6, 6) from input 5.
        EXPECT_EQ(coords, (std::vector<float>{0, 0, 5, 5, 6, 6, 1, 1})) << algorithm;
    }
}

TEST(SimplifyStage, SkipsWhatItCannotSimplifyAndCountsIt) {
    DocBuilder doc;
    const Grid g = grid(4);
    // Mode 1 is a line list, so this primitive must be neither changed nor counted, although its
    // indices would make 32 triangles.
    doc.primitive(g.positions, {}, g.indices)["mode"] = 1;   // lines
    doc.primitive(g.positions, {}, g.indices);
    // Half of one triangle is cut to 0 and then raised to the minimum of 1.
    doc.primitive({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {}, {});  // one triangle: target 1
    const Json untouched = doc.glb.json["meshes"][0];
    LogReporter log;
    auto totals = run_simplify(doc.glb, "quadric", log, 0.5f);
    ASSERT_TRUE(totals.ok());
    EXPECT_EQ(doc.glb.json["meshes"][0], untouched);
    // The numbering includes the skipped line primitive, so the first one logged is already 2 of
    // 3.
    EXPECT_EQ(log.lines[0], "Simplifying primitive 2/3  (32 triangles, 25 vertices)...");
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "  1 -> 1 triangles (100%)"), 1);
    // 32 from the grid and 1 from the single triangle.
    EXPECT_EQ(totals->original_triangles, 33u);
}

TEST(SimplifyStage, CancelAfterTheFirstOfThreePrimitives) {
    DocBuilder doc;
    for (int k = 0; k < 3; ++k) {
        const Grid g = grid(8, 0.3f);
        doc.primitive(g.positions, {}, g.indices);
    }
    const Json before = doc.glb.json["meshes"];
    // Cancels at the first poll, which comes only after the first primitive has been fully
    // rewritten.
    LogReporter log(0);
    auto totals = run_simplify(doc.glb, "meshopt", log, 0.5f);
    ASSERT_TRUE(totals.ok());
    // An 8 x 8 grid has 128 triangles; the totals cover the primitives handled before cancelling,
    // not the whole document.
    EXPECT_EQ(totals->original_triangles, 128u);
    EXPECT_LE(totals->simplified_triangles, 64u);
    EXPECT_NE(doc.glb.json["meshes"][0], before[0]);
    EXPECT_EQ(doc.glb.json["meshes"][1], before[1]);
    EXPECT_EQ(doc.glb.json["meshes"][2], before[2]);
    // The early exit has to fix the buffer length as well, since the first primitive's data was
    // already appended.
    EXPECT_EQ(doc.glb.json["buffers"][0]["byteLength"], doc.glb.bin.size());
    EXPECT_FALSE(log.lines.back().starts_with("Simplification complete"));
}

TEST(SimplifyStage, BadInputFailsClearly) {
    // Each case starts from an empty document, breaks one thing through `make` and names the exact
    // message expected.
    const struct {
        const char* what;
        std::function<void(DocBuilder&)> make;
        const char* message;
    } cases[] = {
        {"index beyond the vertices", [](DocBuilder& d) { d.primitive({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {}, {0, 1, 5}); },
         "Mesh 0 primitive 0: index 5 is not below the vertex count 3"},
        {"missing bufferView",
         [](DocBuilder& d) { d.primitive({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {}, {}); d.glb.json["accessors"][0].erase("bufferView"); },
         "Missing bufferView"},
        {"attribute naming a missing accessor",
         [](DocBuilder& d) { d.primitive({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {}, {})["attributes"]["TEXCOORD_0"] = 42; },
         "Accessor 42 does not exist"},
    };
    // Both algorithms must give the same message, since these faults are found in steps the two
    // paths share. The bad index and the missing bufferView stop the stage before simplifying; the
    // missing attribute accessor is noticed only when attributes are copied.
    for (const auto& c : cases) {
        for (const char* algorithm : {"quadric", "meshopt"}) {
            DocBuilder doc;
            c.make(doc);
            LogReporter log;
            auto totals = run_simplify(doc.glb, algorithm, log, 0.5f);
            ASSERT_FALSE(totals.ok()) << c.what;
            EXPECT_EQ(totals.error().message(), c.message) << c.what << " " << algorithm;
        }
    }
    // Ratios that make no sense still give a target of at least one triangle.
    for (float ratio : {0.0f, -1.0f, std::nanf(""), 1e30f}) {
        // 18 triangles. The ratios 0, -1 and NaN all lead to a target of 1, while 1e30 is capped
        // at 18, so every run must succeed with something left.
        const Grid g = grid(3);
        DocBuilder doc;
        doc.primitive(g.positions, {}, g.indices);
        LogReporter log;
        auto totals = run_simplify(doc.glb, "quadric", log, ratio);
        ASSERT_TRUE(totals.ok()) << ratio;
        EXPECT_GE(totals->simplified_triangles, 1u) << ratio;
    }
}

}  // namespace
}  // namespace quelt_optimizer
