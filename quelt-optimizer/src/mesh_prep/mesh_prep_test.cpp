/*
 * Tests welding and normal smoothing, both through `prepare_meshes` on whole documents and through
 * `smooth_normals` on bare arrays. Documents come from OBJ text or are built accessor by accessor.
 * The weld tests expand each primitive into its drawn corners before and after, so vertices may be
 * renumbered or merged as long as the drawn bytes stay equal. The smoothing tests mostly compare
 * vertex counts and normals with values known from the geometry. Since `prepare_meshes` changes
 * its argument, anything to compare with is taken or copied before the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "accessors/accessors.hpp"
#include "glb/glb.hpp"
#include "glb/test_document.hpp"
#include "mesh_prep/mesh_prep.hpp"

namespace quelt_optimizer {
namespace {

using Vec3 = std::array<float, 3>;
using quelt_test::DocBuilder;

// What a renderer draws for primitive `p` of mesh `m`: for every corner, the
// bytes of each attribute by name.
using Corner = std::map<std::string, std::string>;

// Looks up every index in every attribute, which makes the result independent of vertex numbering:
// two primitives compare equal when they draw the same corners in the same order. Unreferenced
// vertices do not show up in it.
std::vector<Corner> corners(const GlbData& glb, size_t m = 0, size_t p = 0) {
    const Json& prim = glb.json["meshes"][m]["primitives"][p];
    const Json& accessors = glb.json["accessors"];
    std::map<std::string, std::vector<std::string>> elements;
    size_t vertex_count = 0;
    for (const auto& [name, index] : prim["attributes"].items()) {
        const Json& a = accessors[index.get<size_t>()];
        // The size of one element without padding. The step between elements is worked out
        // separately from the raw byte count, so padding bytes never enter the comparison.
        const size_t size = component_size(a["type"].get<std::string>(), a["componentType"].get<uint64_t>());
        auto raw = read_accessor_raw(index.get<uint64_t>(), accessors, glb.json, glb.bin);
        // EXPECT and not ASSERT, because ASSERT macros return without a value and so only compile
        // in functions returning void.
        EXPECT_TRUE(raw.ok());
        vertex_count = a["count"].get<size_t>();
        const size_t stride = vertex_count == 0 ? 0 : raw->size() / vertex_count;
        for (size_t v = 0; v < vertex_count; ++v) {
            elements[name].emplace_back(reinterpret_cast<const char*>(raw->data() + v * stride), size);
        }
    }
    std::vector<uint32_t> indices;
    if (prim.contains("indices")) {
        indices = *read_indices(prim["indices"].get<uint64_t>(), accessors, glb.json, glb.bin);
    } else {
        // Without an index list the vertices are drawn in stored order, so corner i is vertex i.
        for (uint32_t v = 0; v < vertex_count; ++v) indices.push_back(v);
    }
    std::vector<Corner> out;
    for (uint32_t i : indices) {
        Corner c;
        // at() throws on an index beyond the vertex list, so a bad index list cannot pass as
        // equal.
        for (const auto& [name, values] : elements) c[name] = values.at(i);
        out.push_back(std::move(c));
    }
    return out;
}

// Counts stored vertices through the POSITION accessor, including those no index refers to, which
// `corners` does not show.
uint64_t vertex_count(const GlbData& glb, size_t m = 0, size_t p = 0) {
    const Json& prim = glb.json["meshes"][m]["primitives"][p];
    return glb.json["accessors"][prim["attributes"]["POSITION"].get<size_t>()]["count"].get<uint64_t>();
}

std::vector<Vec3> normals_of(const GlbData& glb) {
    const Json& prim = glb.json["meshes"][0]["primitives"][0];
    return *read_vec3_accessor(prim["attributes"]["NORMAL"].get<uint64_t>(), glb.json["accessors"], glb.json, glb.bin);
}

std::vector<Vec3> positions_of(const GlbData& glb) {
    const Json& prim = glb.json["meshes"][0]["primitives"][0];
    return *read_vec3_accessor(prim["attributes"]["POSITION"].get<uint64_t>(), glb.json["accessors"], glb.json, glb.bin);
}

GlbData from_obj(const std::string& text) {
    auto glb = parse_obj_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "m.obj");
    EXPECT_TRUE(glb.ok());
    return std::move(*glb);
}

// A unit cube as OBJ quads: facets, as a normal-less file gives them.
const std::string kCube =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

// Leaves smoothing at its default, so the tests see the effect of the weld alone.
ImportOptions weld_only() {
    ImportOptions o;
    o.weld = true;
    return o;
}

// Leaves the weld option at its default; the vertex counts these tests expect come from smoothing,
// which lets corners share output vertices by itself.
ImportOptions smooth(float degrees) {
    ImportOptions o;
    o.smooth_normals_degrees = degrees;
    return o;
}

TEST(Weld, MergesOnlyVerticesEqualInEveryAttribute) {
    const struct {
        const char* what;
        std::string obj;
        uint64_t vertices;
    } cases[] = {
        {"a flat quad's two facets share their diagonal", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", 4},
        {"a cube's faces keep their own normals",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
         "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\n"
         "f 1//1 4//1 3//1 2//1\nf 5//2 6//2 7//2 8//2\nf 1//3 2//3 6//3 5//3\nf 2//4 3//4 7//4 6//4\n"
         "f 3//5 4//5 8//5 7//5\nf 4//6 1//6 5//6 8//6\n",
         24},
        {"stored normals that differ keep corners apart", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 0 -1\nf 1//1 2//1 3//1\nf 1//2 3//2 2//2\n", 6},
    };
    for (const auto& c : cases) {
        GlbData glb = from_obj(c.obj);
        // Must be taken before the call, which rewrites `glb` in place.
        const auto before = corners(glb);
        auto stats = prepare_meshes(glb, weld_only());
        ASSERT_TRUE(stats.ok()) << c.what;
        EXPECT_EQ(vertex_count(glb), c.vertices) << c.what;
        EXPECT_EQ(stats->vertices_after, c.vertices) << c.what;
        EXPECT_EQ(corners(glb), before) << c.what;
        // Nothing but the welded data is left: POSITION, NORMAL, indices.
        EXPECT_EQ(glb.json["accessors"].size(), 3u) << c.what;
        // A vertex takes 12 bytes of POSITION and 12 of NORMAL, an index 4. The flat quad has 4
        // vertices and 6 corners, so 24 * 4 + 4 * 6 = 120 bytes; the cube has 24 and 36, so 720.
        EXPECT_EQ(glb.bin.size(), 24 * c.vertices + 4 * before.size()) << c.what;
        EXPECT_EQ(glb.json["buffers"][0]["byteLength"], glb.bin.size()) << c.what;
    }
}

// Puts three primitives into one document, each in its own mesh: an indexed one, one without
// indices, and points. The first two must shrink without changing what they draw, and the third
// must keep its JSON.
TEST(Weld, GltfPrimitivesOfEveryShape) {
    DocBuilder b;
    // Indexed, with a duplicate of vertex 0, an unused vertex and byte colours
    // (3-byte elements, which need a padded stride).
    b.primitive({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {5, 5, 5}}, {}, {0, 1, 2, 3, 2, 1});
    // Vertex 3 repeats the colour 1 2 3 of vertex 0 as well as its position; a different colour
    // would keep the two apart.
    const std::vector<uint8_t> colours = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 0, 0, 0};
    b.glb.json["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"] =
        b.add_accessor(colours, 5, "VEC3", 5121);
    b.glb.json["accessors"].back()["normalized"] = true;
    // Texture coordinates tell two vertices at one position apart.
    b.primitive({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {}, {});
    // Vertices 4 and 5 equal 2 and 1 in position and coordinates and merge. Vertex 3 has the
    // position of vertex 0 but 0.5 in place of 0, so it stays, which leaves 4 of 6.
    const std::vector<float> uv = {0, 0, 1, 0, 0, 1, 0.5f, 0, 0, 1, 1, 0};
    b.glb.json["meshes"][1]["primitives"][0]["attributes"]["TEXCOORD_0"] = b.add_accessor(uv, 6, "VEC2", 5126);
    // Points are left alone.
    b.primitive({{0, 0, 0}, {0, 0, 0}}, {}, {});
    // In glTF, mode 0 means points. The two points are equal, so a weld that ignored the mode
    // would merge them.
    b.glb.json["meshes"][2]["primitives"][0]["mode"] = 0;
    // Works on a copy, which keeps `b.glb` as the document before the weld for the accessor count
    // below.
    GlbData glb = b.glb;
    const auto before0 = corners(glb, 0), before1 = corners(glb, 1);
    const Json points = glb.json["meshes"][2]["primitives"][0];

    ASSERT_TRUE(prepare_meshes(glb, weld_only()).ok());
    // Of five vertices, one merges into vertex 0 and the unused one is dropped.
    EXPECT_EQ(vertex_count(glb, 0), 3u);
    EXPECT_EQ(vertex_count(glb, 1), 4u);
    EXPECT_EQ(corners(glb, 0), before0);
    EXPECT_EQ(corners(glb, 1), before1);
    EXPECT_EQ(glb.json["meshes"][2]["primitives"][0], points);
    // The points keep their data, so the old data stays and the new follows.
    EXPECT_GT(glb.json["accessors"].size(), b.glb.json["accessors"].size());
    const Json& colour = glb.json["accessors"][glb.json["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"].get<size_t>()];
    EXPECT_EQ(colour["normalized"], true);
    EXPECT_EQ(colour["componentType"], 5121);
    // Three colour bytes are padded to 4, since glTF wants vertex attribute strides in multiples
    // of 4.
    EXPECT_EQ(glb.json["bufferViews"][colour["bufferView"].get<size_t>()]["byteStride"], 4);
    const Json& position = glb.json["accessors"][glb.json["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<size_t>()];
    // The bounds must be those of the vertices that remain: the dropped vertex at 5 5 5 would have
    // raised the maximum.
    EXPECT_EQ(position["min"], Json::array({0.0, 0.0, 0.0}));
    EXPECT_EQ(position["max"], Json::array({1.0, 1.0, 0.0}));

    // A second weld finds nothing to merge and leaves the document as it is.
    GlbData again = glb;
    ASSERT_TRUE(prepare_meshes(again, weld_only()).ok());
    EXPECT_EQ(again.json, glb.json);
    EXPECT_EQ(again.bin, glb.bin);
}

// An indexed primitive whose index list is empty draws nothing; every model
// option leaves it exactly as it is (the weld once indexed an empty list).
TEST(Weld, PrimitiveWithoutTrianglesIsLeftAlone) {
    struct Case {
        const char* what;
        ImportOptions options;
    };
    // The primitive below is built without normals, so this option does not pass over it for
    // already having some.
    ImportOptions missing = smooth(30);
    missing.smooth_only_missing_normals = true;
    const Case cases[] = {{"weld", weld_only()}, {"smooth normals", smooth(30)}, {"smooth where missing", missing}};
    for (const Case& c : cases) {
        DocBuilder b;
        Json& prim = b.primitive({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {});
        // The accessor exists but has a count of 0. The three vertices would make a triangle if
        // the empty list were taken for a missing one.
        prim["indices"] = b.add_accessor(std::vector<uint32_t>{}, 0, "SCALAR", 5125);
        GlbData glb = b.glb;
        auto stats = prepare_meshes(glb, c.options);
        ASSERT_TRUE(stats.ok()) << c.what << ": " << stats.error().describe();
        EXPECT_EQ(stats->primitives, 0u) << c.what;
        EXPECT_EQ(glb.json, b.glb.json) << c.what;
        EXPECT_EQ(glb.bin, b.glb.bin) << c.what;
    }
}

TEST(Weld, NoOptionChangesNothing) {
    GlbData glb = from_obj(kCube);
    // A full copy, so that both the JSON and the binary data can be compared afterwards.
    const GlbData before = glb;
    auto stats = prepare_meshes(glb, ImportOptions{});
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->primitives, 0u);
    EXPECT_EQ(glb.json, before.json);
    EXPECT_EQ(glb.bin, before.bin);
}

// Divides by both lengths, so the inputs need not be unit vectors but must not be zero. The clamp
// matters because rounding can push the cosine of two nearly parallel vectors just past 1, where
// acos gives NaN.
float degrees_between(const Vec3& a, const Vec3& b) {
    const double d = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
    const double la = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
    const double lb = std::sqrt(double(b[0]) * b[0] + double(b[1]) * b[1] + double(b[2]) * b[2]);
    return static_cast<float>(std::acos(std::clamp(d / (la * lb), -1.0, 1.0)) * 180.0 / 3.14159265358979);
}

// Neighbouring cube faces meet at 90 degrees. A limit of 30 makes all cube edges sharp, giving 8
// positions with 3 normals each, or 24 vertices; a limit of 100 makes none sharp, giving 8.
TEST(SmoothNormals, CubeSplitsAtSharpEdgesOnly) {
    GlbData sharp = from_obj(kCube);
    ASSERT_TRUE(prepare_meshes(sharp, smooth(30)).ok());
    EXPECT_EQ(vertex_count(sharp), 24u);
    // At 30 degrees the cube looks as before (a zero's sign aside).
    const auto smoothed = corners(sharp), facets = corners(from_obj(kCube));
    ASSERT_EQ(smoothed.size(), facets.size());
    // Turns the bytes back into floats, because 0 and -0 compare equal as floats but not as bytes.
    auto normal = [](const Corner& c) {
        Vec3 n;
        std::memcpy(n.data(), c.at("NORMAL").data(), 12);
        return n;
    };
    for (size_t i = 0; i < facets.size(); ++i) {
        EXPECT_EQ(smoothed[i].at("POSITION"), facets[i].at("POSITION"));
        EXPECT_EQ(normal(smoothed[i]), normal(facets[i])) << i;
    }

    GlbData round = from_obj(kCube);
    ASSERT_TRUE(prepare_meshes(round, smooth(100)).ok());
    EXPECT_EQ(vertex_count(round), 8u);
    const auto positions = positions_of(round);
    const auto normals = normals_of(round);
    for (size_t v = 0; v < 8; ++v) {
        // By symmetry the smooth normal points away from the cube's centre. This relies on the
        // weighting by corner angle: a face's diagonal may split its corner into two triangles of
        // 45 degrees, which together count as much as a single one of 90.
        const Vec3 outward{positions[v][0] - 0.5f, positions[v][1] - 0.5f, positions[v][2] - 0.5f};
        EXPECT_LT(degrees_between(normals[v], outward), 1e-3f) << v;
    }
}

TEST(SmoothNormals, FineSphereGetsRadialNormals) {
    // A UV sphere as a triangle soup with face normals, as from an STL.
    std::string obj;
    // Both steps are 3.75 degrees (180 / 48 and 360 / 96), so neighbouring facets stay far below
    // the 30 degree limit and no edge becomes sharp.
    const int rings = 48, segments = 96;
    // Printed without a negative zero, so the copies of a pole are one position.
    auto number = [](double x) {
        const std::string text = std::to_string(x);
        return text == "-0.000000" ? std::string("0.000000") : text;
    };
    // Rings 0 and 48 are the poles, where all 96 points of a ring fall on one position.
    for (int r = 0; r <= rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const double theta = 3.14159265358979 * r / rings, phi = 2 * 3.14159265358979 * s / segments;
            obj += "v " + number(std::sin(theta) * std::cos(phi)) + " " + number(std::cos(theta)) + " " +
                   number(std::sin(theta) * std::sin(phi)) + "\n";
        }
    }
    // OBJ indices start at 1. The modulo closes each ring: at(0, 96) is 1, the same vertex as
    // at(0, 0).
    auto at = [&](int r, int s) { return std::to_string(r * segments + s % segments + 1); };
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            // Each cell is split into two triangles, except at the poles, where one of the two
            // would have two corners on the pole and no area. The two conditions leave that one
            // out.
            if (r > 0) obj += "f " + at(r, s) + " " + at(r, s + 1) + " " + at(r + 1, s) + "\n";
            if (r < rings - 1) obj += "f " + at(r, s + 1) + " " + at(r + 1, s + 1) + " " + at(r + 1, s) + "\n";
        }
    }
    GlbData glb = from_obj(obj);
    ASSERT_TRUE(prepare_meshes(glb, smooth(30)).ok());
    const auto positions = positions_of(glb);
    const auto normals = normals_of(glb);
    float worst = 0;
    // The sphere is centred on the origin, so a vertex position is also the direction its normal
    // should have.
    for (size_t v = 0; v < positions.size(); ++v) worst = std::max(worst, degrees_between(normals[v], positions[v]));
    EXPECT_LT(worst, 1.0f);
    // One vertex per position of the surface (the poles' copies are one each).
    EXPECT_EQ(positions.size(), size_t((rings - 1) * segments + 2));
}

// The result with an extra zero-area triangle must match the result without it exactly, in normals
// as well as in vertex numbering.
TEST(SmoothNormals, DegenerateTrianglesAddNothing) {
    // A fan around the apex of a low cone, with and without a zero-area
    // triangle at the apex.
    std::vector<float> positions = {0, 1, 0};
    std::vector<uint32_t> fan;
    const int n = 7;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * 3.14159265358979 * k / n;
        positions.insert(positions.end(), {float(std::cos(a)), 0.2f * k, float(std::sin(a))});
    }
    // The modulo closes the fan: the last triangle is {0, 1, 7}. Every edge at the apex therefore
    // has two triangles.
    for (int k = 0; k < n; ++k) fan.insert(fan.end(), {0, uint32_t(1 + (k + 1) % n), uint32_t(1 + k)});
    std::vector<uint32_t> with_degenerate = fan;
    // Offset 6 puts it third, between {0, 3, 2} and {0, 4, 3}, which share the edge from 0 to 3.
    // If it counted towards that edge, the edge would no longer have exactly two triangles and
    // would turn sharp.
    with_degenerate.insert(with_degenerate.begin() + 6, {0, 3, 3});

    // No angle between normals exceeds 180 degrees, so an edge can only be sharp here through its
    // number of triangles.
    auto plain = smooth_normals(positions.data(), n + 1, fan.data(), fan.size(), 180);
    auto extra = smooth_normals(positions.data(), n + 1, with_degenerate.data(), with_degenerate.size(), 180);
    ASSERT_TRUE(plain.ok() && extra.ok());
    EXPECT_EQ(extra->sources, plain->sources);
    EXPECT_EQ(extra->normals, plain->normals);
    // The degenerate triangle keeps its place in the output, so its three indices are cut out
    // before the lists are compared.
    std::vector<uint32_t> without = extra->indices;
    without.erase(without.begin() + 6, without.begin() + 9);
    EXPECT_EQ(without, plain->indices);
}

// Shows that corners are joined across edges with exactly two triangles, not merely by sharing a
// position. The angle limit of 180 rules out the angle as a cause of the splits.
TEST(SmoothNormals, NonManifoldAndOpenEdgesSplit) {
    // p0..p1 is the shared edge; p2 and p3 lie flat on either side, p4 is a
    // fin above it; p5/p6 make a bow tie that meets the flat pair at p0 only.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, -1, 0, 0.5f, 0, 1, -1, 0.5f, 0, -1, -0.5f, 0};
    const struct {
        const char* what;
        std::vector<uint32_t> indices;
        size_t vertices;
    } cases[] = {
        {"two flat triangles share both ends of their edge", {0, 1, 2, 1, 0, 3}, 4},
        {"a third triangle on the edge splits all three", {0, 1, 2, 1, 0, 3, 0, 4, 1}, 9},
        {"triangles touching at a point only stay apart", {0, 1, 2, 0, 5, 6}, 6},
    };
    for (const auto& c : cases) {
        auto out = smooth_normals(positions.data(), 7, c.indices.data(), c.indices.size(), 180);
        ASSERT_TRUE(out.ok()) << c.what;
        // `sources` has one entry per output vertex. In the first case p0 and p1 serve both
        // triangles and p2 and p3 one each, which makes 4; the positions no triangle uses add
        // nothing.
        EXPECT_EQ(out->sources.size(), c.vertices) << c.what;
    }
}

// Smoothing works on positions, so a texture seam must not show in the normals, yet the seam's
// vertices must stay separate to keep their own coordinates.
TEST(SmoothNormals, SharesNormalsAcrossSeamsAndReplacesStoredOnes) {
    // Two coplanar triangles whose texture coordinates differ along their
    // shared edge, with stored normals pointing anywhere.
    DocBuilder b;
    b.primitive({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {1, -1, 0}},
                {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}, {});
    const std::vector<float> uv = {0, 0, 1, 0, 0, 1, 0.5f, 0.5f, 0.25f, 0.25f, 1, 1};
    b.glb.json["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = b.add_accessor(uv, 6, "VEC2", 5126);
    GlbData glb = b.glb;
    // A limit of 0 still joins the two triangles, because an edge is sharp only when the angle
    // exceeds the limit and coplanar faces are at 0.
    ASSERT_TRUE(prepare_meshes(glb, smooth(0)).ok());
    // Each end of the shared edge has two different texture coordinates, so none of the six input
    // vertices can be dropped.
    EXPECT_EQ(vertex_count(glb), 6u);
    // Both triangles wind so that their face normal is +z. The stored normals lie along x and y,
    // so none of them can have survived.
    for (const Vec3& n : normals_of(glb)) EXPECT_EQ(n, (Vec3{0, 0, 1}));

    // The positions form a valid triangle; only the index lists are wrong. One has two entries,
    // the other refers to vertex 3 where 2 is the highest, and each must be refused with its own
    // message.
    const std::vector<float> bad = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<uint32_t> short_list = {0, 1};
    const std::vector<uint32_t> out_of_range = {0, 1, 3};
    EXPECT_EQ(smooth_normals(bad.data(), 3, short_list.data(), 2, 30).error().message(),
              "index count 2 is not a multiple of 3");
    EXPECT_EQ(smooth_normals(bad.data(), 3, out_of_range.data(), 3, 30).error().message(), "index 3 out of range");
}

}  // namespace
}  // namespace quelt_optimizer
