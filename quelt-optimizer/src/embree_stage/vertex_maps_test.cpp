// Thickness and curvature on shapes whose values are known in closed form,
// and where each layout puts the maps in a document.
#include "embree_stage/vertex_maps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "accessors/accessors.hpp"
#include "embree_stage/test_meshes.hpp"
#include "embree_stage/vertex_ao.hpp"
#include "glb/test_document.hpp"

namespace quelt_optimizer {
namespace {

using namespace test_meshes;
using quelt_test::DocBuilder;

// Length of the bounding box's diagonal. The settings take radii as fractions of it, so the
// helpers below divide by it to test with absolute lengths. A 3 by 0.5 by 3 slab has a diagonal of
// about 4.27, so radius 1 is passed as about 0.234. `points` must not be empty.
float diagonal_of(const std::vector<Vec3>& points) {
    Vec3 lo = points[0], hi = points[0];
    for (const Vec3& p : points) {
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. A failed or
// empty result comes back as an empty list, with the failure already recorded.
std::vector<uint8_t> thickness_of(const Mesh& m, float absolute_radius) {
    Quiet quiet;
    auto scene = OcclusionScene::build({prim_of(m)}, quiet);
    EXPECT_TRUE(scene.ok());
    auto r = (*scene)->thickness({.rays = 1024, .radius = absolute_radius / diagonal_of(m.p)}, quiet);
    EXPECT_TRUE(r.ok());
    return r && !r->empty() ? (*r)[0].occlusion : std::vector<uint8_t>{};
}

// The curvature call takes the radius directly instead of ray settings, but as the same fraction
// of the diagonal.
std::vector<uint8_t> curvature_of(const Mesh& m, float absolute_radius) {
    Quiet quiet;
    auto scene = OcclusionScene::build({prim_of(m)}, quiet);
    EXPECT_TRUE(scene.ok());
    auto r = (*scene)->curvature(absolute_radius / diagonal_of(m.p), quiet);
    EXPECT_TRUE(r.ok());
    return r && !r->empty() ? (*r)[0].occlusion : std::vector<uint8_t>{};
}

// The value of the first vertex at `at` with normal `normal`.
int value_at(const Mesh& m, const std::vector<uint8_t>& values, Vec3 at, Vec3 normal) {
    // Positions are compared exactly, so callers ask for points the mesh hits without rounding.
    // The normal is needed because a box has several vertices at one edge position, one for each
    // face meeting there.
    for (size_t v = 0; v < m.p.size(); ++v) {
        if (m.p[v] == at && m.n[v] == normal) return values[v];
    }
    // Records the failure without stopping the test; the -1 returned next is outside the range of
    // a byte.
    ADD_FAILURE() << "no vertex at " << at[0] << ", " << at[1] << ", " << at[2];
    return -1;
}

// ---------------------------------------------------------------- thickness

TEST(Thickness, ASlabFollowsItsClosedForm) {
    // From the top of a slab of thickness d = k R, a cosine-weighted ray
    // meets the bottom at t = d / cos(theta) and counts 1 - min(t, R) / R:
    // on average (1 - k)^2. The slab reaches 1.5 R on every side, so no ray
    // leaves it through a side.
    const float radius = 1.0f;
    // Above any byte, so the first comparison cannot fail for lack of a predecessor.
    int last = 256;
    for (float k : {0.1f, 0.25f, 0.5f, 0.75f}) {
        const float d = k * radius;
        Mesh slab;
        // 24 steps over a width of 3 are 0.125 apart, which puts a vertex exactly at x = 0 and z =
        // 0, where the value is read.
        slab.box({-1.5f, 0, -1.5f}, {3, d, 3}, 24);
        const auto values = thickness_of(slab, radius);
        const int got = value_at(slab, values, {0, d, 0}, {0, 1, 0});
        // The expected values are about 206.6, 143.4, 63.8 and 15.9 for the four k. The margin of
        // 3 allows for an estimate from 1024 rays.
        EXPECT_NEAR(got, 255.0 * (1 - k) * (1 - k), 3.0) << "k " << k;
        // Checks the order apart from the margin: a thicker slab must be strictly darker.
        EXPECT_LT(got, last) << "k " << k;
        last = got;
    }
}

TEST(Thickness, AThinPlateIsBrighterThanAThickBlockAwayFromTheRims) {
    // One scene, so both have the same radius (2): the block is thicker
    // than the rays reach.
    Mesh scene;
    // With radius 2 the plate has k = 0.1, for which the closed form gives about 207. The block is
    // 4 deep, so rays from its large faces meet nothing within reach and should give about 0.
    scene.box({0, 0, 0}, {10, 0.2f, 10}, 20);
    // Taken before the block is added, so an index below it belongs to the plate.
    const size_t plate_vertices = scene.p.size();
    scene.box({20, 0, 0}, {10, 4, 10}, 20);
    const auto values = thickness_of(scene, 2.0f);
    int plate_darkest = 255, block_brightest = 0;
    for (size_t v = 0; v < scene.p.size(); ++v) {
        const Vec3& p = scene.p[v];
        // Moves the block back by its offset, so one set of limits from 0 to 10 serves both
        // shapes.
        const float x = v < plate_vertices ? p[0] : p[0] - 20;
        const bool large_face = std::abs(scene.n[v][1]) == 1.0f;
        // Keeps 2 units away from the rims, the full ray radius, so the narrow sides cannot change
        // the thickness seen from the vertices that remain.
        if (!large_face || x < 2 || x > 8 || p[2] < 2 || p[2] > 8) continue;
        if (v < plate_vertices) {
            plate_darkest = std::min<int>(plate_darkest, values[v]);
        } else {
            block_brightest = std::max<int>(block_brightest, values[v]);
        }
    }
    EXPECT_GT(plate_darkest, block_brightest);
    // Below the 207 expected for the plate, so the test also rejects a result that is in the right
    // order but far too dark.
    EXPECT_GT(plate_darkest, 200);
}

// ---------------------------------------------------------------- curvature

TEST(Curvature, SpheresGiveOneValueEachAndSmallerOnesAreBrighter) {
    // On a sphere of radius rho every neighbour gives 1 / rho: the value is
    // 0.5 + 0.5 r / rho at any tessellation.
    struct Case {
        // A fine and a coarse tessellation of the same spheres; both must meet the same expected
        // numbers.
        int segments, rings;
    } cases[] = {{48, 24}, {12, 6}};
    const float r = 0.25f;
    for (const Case& c : cases) {
        Mesh scene;
        scene.sphere({0, 0, 0}, 1.0f, c.segments, c.rings);
        const size_t first = scene.p.size();
        // The gap between the surfaces is 5 - 1 - 0.5 = 3.5, far more than the 0.25 radius, so
        // neither sphere affects the other. Sharing a scene gives both the same absolute radius.
        scene.sphere({5, 0, 0}, 0.5f, c.segments, c.rings);
        const auto values = curvature_of(scene, r);
        for (size_t v = 0; v < scene.p.size(); ++v) {
            const double rho = v < first ? 1.0 : 0.5;
            // With r = 0.25 the large sphere should give 0.625, about 159, and the small one 0.75,
            // about 191. The margin of 2 is far smaller than that difference.
            EXPECT_NEAR(values[v], 255.0 * (0.5 + 0.5 * r / rho), 2.0)
                << c.segments << "x" << c.rings << " vertex " << v;
        }
    }
}

TEST(Curvature, ACubeHasBrightEdgesAndFlatFacesOrDarkEdgesInside) {
    // The disc (0.3) never reaches an edge from a face's centre. Turned
    // inside out (normals inwards), the cube is a room: its edges are
    // cavities.
    for (bool inside : {false, true}) {
        Mesh cube;
        // Ten steps along each side place vertices at 0.5, which the search for centres and
        // middles below depends on.
        cube.box({0, 0, 0}, {1, 1, 1}, 10);
        if (inside) {
            // Only the normals turn; positions and triangles stay as they are, so the sign of the
            // curvature has to follow the normals.
            for (Vec3& n : cube.n) n = {-n[0], -n[1], -n[2]};
        }
        const auto values = curvature_of(cube, 0.3f);
        // Counted so that the test fails if the search matches no vertices and the value checks
        // never run.
        int centres = 0, middles = 0;
        for (size_t v = 0; v < cube.p.size(); ++v) {
            const Vec3& p = cube.p[v];
            int at_bounds = 0;
            // Counts the coordinates lying on the cube's bounds: 1 inside a face, 2 along an edge,
            // 3 at a corner.
            for (float x : p) at_bounds += x == 0.0f || x == 1.0f;
            const bool face_centre = at_bounds == 1 && std::count(p.begin(), p.end(), 0.5f) == 2;
            const bool edge_middle = at_bounds == 2 && std::count(p.begin(), p.end(), 0.5f) == 1;
            if (face_centre) {
                // A flat neighbourhood is the midpoint, 0.5 of 255 or 127.5, stored as 128,
                // whichever way the normals point.
                EXPECT_EQ(values[v], 128) << "inside " << inside;
            }
            if (edge_middle) {
                // The limits lie about 52 on either side of the flat value 128: convex edges must
                // be clearly brighter, cavities clearly darker.
                EXPECT_TRUE(inside ? values[v] < 75 : values[v] > 180) << "inside " << inside << ": " << int(values[v]);
            }
            centres += face_centre;
            middles += edge_middle;
        }
        // Every face's centre; every edge's middle, once per face it borders.
        EXPECT_EQ(centres, 6);
        // Twelve edges with two faces each; the box does not share vertices between faces.
        EXPECT_EQ(middles, 24);
    }
}

// ---------------------------------------------------------------- layouts

TEST(MapLayout, PackTakesChannelsOnceAndNamesWhatItCannotTake) {
    // `expected` is compared only when `error` is null; for failing texts it stays empty and is
    // not looked at.
    struct Case {
        const char* text;
        ChannelMaps expected;
        const char* error;  // a part of the message, or null
    } cases[] = {
        {"r=ao,g=thickness,b=curvature", {VertexMap::Ao, VertexMap::Thickness, VertexMap::Curvature, std::nullopt}, nullptr},
        {"a=curvature", {std::nullopt, std::nullopt, std::nullopt, VertexMap::Curvature}, nullptr},
        {"b=ao,r=ao", {VertexMap::Ao, std::nullopt, VertexMap::Ao, std::nullopt}, nullptr},
        {"", {}, "got nothing"},
        {"r=ao,", {}, "before '='"},
        {"x=ao", {}, "before '='"},
        {"red=ao", {}, "before '='"},
        {"r=occlusion", {}, "after '='"},
        {"g=ao,g=thickness", {}, "channel g is given twice"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_pack(c.text);
        if (c.error == nullptr) {
            // An ASSERT, since the next line dereferences the result.
            ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
            EXPECT_EQ(*parsed, c.expected) << c.text;
        } else {
            ASSERT_FALSE(parsed.ok()) << c.text;
            // Looks for a fragment, so the rest of the message may be reworded without touching
            // this table.
            EXPECT_NE(parsed.error().message().find(c.error), std::string::npos)
                << c.text << ": " << parsed.error().message();
        }
    }
}

// A box standing on a plate, as two primitives: the first with colours
// of its own, the second without.
DocBuilder box_on_plate() {
    Mesh plate, box;
    plate.face({-2, 0, -2}, {0, 0, 4}, {4, 0, 0}, {0, 1, 0}, 8);
    box.box({-0.5f, 0, -0.5f}, {1, 1, 1}, 4);
    DocBuilder doc;
    // Each call adds a primitive in a mesh of its own, which is why the helpers below pick a
    // primitive by mesh index and then take primitive 0.
    Json& first = doc.primitive(plate.p, plate.n, plate.idx);
    std::vector<uint8_t> colours;
    for (size_t v = 0; v < plate.p.size(); ++v) {
        // Red rises and alpha falls with the vertex index (vertex 5 has 15 and 245), so a colour
        // copied from the wrong vertex shows up. Green and blue differ from each other, so swapped
        // channels do too.
        colours.insert(colours.end(), {static_cast<uint8_t>(10 + v), 200, 120, static_cast<uint8_t>(250 - v)});
    }
    first["attributes"]["COLOR_0"] = doc.add_accessor(colours, plate.p.size(), "VEC4", 5121);
    // Applies to the accessor added just above, so it has to come before the next primitive
    // appends its own.
    doc.glb.json["accessors"].back()["normalized"] = true;
    doc.primitive(box.p, box.n, box.idx);
    return doc;
}

// A missing attribute gives an empty list, which the tests read as "no colours, so expect white".
// The bytes keep the stride's padding: a single-byte attribute takes 4 bytes per vertex, and a
// 16-bit COLOR_0 takes 8.
std::vector<uint8_t> bytes_of(const GlbData& glb, size_t mesh, const char* attribute) {
    const Json& attributes = glb.json["meshes"][mesh]["primitives"][0]["attributes"];
    if (!attributes.contains(attribute)) return {};
    auto raw = read_accessor_raw(attributes[attribute].get<uint64_t>(), glb.json["accessors"], glb.json, glb.bin);
    EXPECT_TRUE(raw.ok());
    return raw ? *raw : std::vector<uint8_t>{};
}

// Starts from a fresh document each time, so no layout builds on the output of another and two
// results can be compared byte for byte.
GlbData baked(const MapLayout& layout) {
    DocBuilder doc = box_on_plate();
    Quiet quiet;
    const RaySettings rays{.rays = 64, .radius = 0.3f};
    // The tests below repeat 0.8 and 0.1 when they work out expected AO bytes, so these numbers
    // have to change together.
    auto done = run_vertex_maps(doc.glb, rays, {.intensity = 0.8f, .minimum = 0.1f}, layout, quiet);
    EXPECT_TRUE(done.ok()) << done.error().message();
    return doc.glb;
}

TEST(MapLayout, EachTargetWritesItsChannelAndKeepsTheOthers) {
    const ColourSettings colour{.intensity = 0.8f, .minimum = 0.1f};
    // What the bake of the Part writes: the reference for the AO values.
    DocBuilder plain = box_on_plate();
    Quiet quiet;
    std::vector<PrimitiveOcclusion> ao;
    // Uses the same rays and colour as `baked`, so the AO values it hands back are the ones the
    // layouts started from.
    ASSERT_TRUE(run_vertex_ao(plain.glb, {.rays = 64, .radius = 0.3f}, colour, quiet, &ao).ok());
    // The binary data and the JSON must both match, so the default layout may not add even an
    // unused accessor.
    EXPECT_EQ(baked({}).bin, plain.glb.bin);
    EXPECT_EQ(baked({}).json, plain.glb.json);

    const GlbData input = box_on_plate().glb;
    for (size_t c = 0; c < 4; ++c) {
        // Steps through Red, Green, Blue and Alpha by number, relying on the same enum order as
        // the code under test.
        const MapTarget target = static_cast<MapTarget>(static_cast<int>(MapTarget::Red) + static_cast<int>(c));
        const GlbData out = baked({.target = target});
        for (size_t mesh = 0; mesh < 2; ++mesh) {
            const auto before = bytes_of(input, mesh, "COLOR_0");
            const auto after = bytes_of(out, mesh, "COLOR_0");
            // Checked before the loops index both lists. It also shows that the box, which had no
            // colours, received a full COLOR_0.
            ASSERT_EQ(after.size(), 4 * ao[mesh].occlusion.size());
            for (size_t v = 0; v < ao[mesh].occlusion.size(); ++v) {
                for (size_t k = 0; k < 4; ++k) {
                    // The chosen channel holds the AO factor scaled to 255, replacing the old
                    // value instead of multiplying it. The others keep the input's byte, or 255
                    // for the box.
                    const uint8_t expected =
                        k == c ? ao::scale_byte(ao::brightness_factor(ao[mesh].occlusion[v], 0.8f, 0.1f), 255)
                               : (before.empty() ? 255 : before[4 * v + k]);
                    ASSERT_EQ(after[4 * v + k], expected) << "channel " << c << " mesh " << mesh << " vertex " << v;
                }
            }
        }
    }

    // A separate attribute leaves COLOR_0 where it was.
    const GlbData attribute = baked({.target = MapTarget::Attribute});
    for (size_t mesh = 0; mesh < 2; ++mesh) {
        EXPECT_EQ(bytes_of(attribute, mesh, "COLOR_0"), bytes_of(input, mesh, "COLOR_0"));
        // One byte per vertex, 4 bytes apart (vertex attributes are aligned to 4).
        const auto values = bytes_of(attribute, mesh, "_OCCLUSION");
        ASSERT_EQ(values.size(), 4 * ao[mesh].occlusion.size());
        for (size_t v = 0; v < ao[mesh].occlusion.size(); ++v) {
            EXPECT_EQ(values[4 * v], ao::scale_byte(ao::brightness_factor(ao[mesh].occlusion[v], 0.8f, 0.1f), 255));
        }
    }
    // Follows the document's own links, from attribute to accessor to buffer view, to check what a
    // reader of the file would be told.
    const Json& accessor = attribute.json["accessors"][attribute.json["meshes"][1]["primitives"][0]["attributes"]["_OCCLUSION"].get<size_t>()];
    EXPECT_EQ(accessor["type"], "SCALAR");
    EXPECT_EQ(accessor["normalized"], true);
    EXPECT_EQ(attribute.json["bufferViews"][accessor["bufferView"].get<size_t>()]["byteStride"], 4);
}

TEST(MapLayout, PackedMapsEqualEachMapAlone) {
    // Deliberately not in the order of the enum and with green left out, so a map placed by its
    // own number instead of its channel would fail.
    const MapLayout packed{.pack = {VertexMap::Curvature, std::nullopt, VertexMap::Thickness, VertexMap::Ao}};
    const GlbData out = baked(packed);
    const GlbData input = box_on_plate().glb;
    // Each map is baked alone into the channel it has in the pack, so equal offsets can be
    // compared directly.
    const GlbData thickness = baked({.map = VertexMap::Thickness, .target = MapTarget::Blue});
    const GlbData curvature = baked({.map = VertexMap::Curvature, .target = MapTarget::Red});
    const GlbData ao = baked({.target = MapTarget::Alpha});
    for (size_t mesh = 0; mesh < 2; ++mesh) {
        const auto got = bytes_of(out, mesh, "COLOR_0"), before = bytes_of(input, mesh, "COLOR_0");
        const auto t = bytes_of(thickness, mesh, "COLOR_0"), c = bytes_of(curvature, mesh, "COLOR_0"),
                   a = bytes_of(ao, mesh, "COLOR_0");
        ASSERT_EQ(got.size(), t.size());
        for (size_t v = 0; v < got.size() / 4; ++v) {
            // Only the channel holding the map is compared with each single bake; its other three
            // keep the input's colours.
            EXPECT_EQ(got[4 * v + 0], c[4 * v + 0]);
            // Green is not named in the pack, so the plate keeps its own and the box gets white.
            EXPECT_EQ(got[4 * v + 1], before.empty() ? 255 : before[4 * v + 1]);
            EXPECT_EQ(got[4 * v + 2], t[4 * v + 2]);
            EXPECT_EQ(got[4 * v + 3], a[4 * v + 3]);
        }
    }
}

// ---------------------------------------------------------------- precision

TEST(Precision, SixteenBitValuesCarryTheEstimatorsValue) {
    // The classic model keeps each vertex's own value, so both precisions
    // truncate the same mean: the byte to 1/255, the 16-bit value to 1/65535.
    Mesh scene;
    scene.face({-2, 0, -2}, {0, 0, 4}, {4, 0, 0}, {0, 1, 0}, 40);
    // The sphere's lowest point is 0.8 - 0.75 = 0.05 above the plate, so occlusion varies widely
    // from vertex to vertex.
    scene.sphere({0, 0.8f, 0}, 0.75f, 48, 24);
    Quiet quiet;
    auto built = OcclusionScene::build({prim_of(scene)}, quiet);
    ASSERT_TRUE(built.ok());
    RaySettings settings{.rays = 256, .radius = 0.3f, .model = AoModel::Classic};
    auto bytes = (*built)->occlusion(settings, quiet);
    // The only setting changed between the two runs, so a difference in the values comes from
    // precision alone.
    settings.precision = 16;
    auto fine = (*built)->occlusion(settings, quiet);
    ASSERT_TRUE(bytes.ok() && fine.ok());
    const std::vector<uint8_t>& b = (*bytes)[0].occlusion;
    const std::vector<uint16_t>& f = (*fine)[0].fine;
    ASSERT_EQ(f.size(), b.size());
    EXPECT_TRUE((*bytes)[0].fine.empty());
    size_t between_bytes = 0;
    for (size_t v = 0; v < b.size(); ++v) {
        // Puts the 16-bit value on the byte scale. A mean of 0.5 is stored as 32767, which gives
        // about 127.5 here, while the byte is 127; truncation keeps the level from b up to but not
        // including b + 1.
        const double level = f[v] * 255.0 / 65535.0;
        // One 16-bit step is about 0.004 on this scale, so the 0.01 tolerates a value that was
        // truncated one step too low.
        EXPECT_GE(level, b[v] - 0.01) << "vertex " << v;
        EXPECT_LT(level, b[v] + 1.0) << "vertex " << v;
        // Multiples of 257 are exactly the widened bytes. Any other value carries detail that a
        // byte cannot hold.
        between_bytes += f[v] % 257 != 0;
    }
    // Without this, a 16-bit result made by widening the bytes would pass all the checks above.
    EXPECT_GT(between_bytes, b.size() / 2);

    // Weighed hits and the filters give values between the estimator's
    // levels; bytes hold at most 256 of them.
    auto falloff_bytes = (*built)->occlusion({.rays = 256, .radius = 0.3f}, quiet);
    auto falloff_fine = (*built)->occlusion({.rays = 256, .radius = 0.3f, .precision = 16}, quiet);
    ASSERT_TRUE(falloff_bytes.ok() && falloff_fine.ok());
    const std::vector<uint8_t>& fb = (*falloff_bytes)[0].occlusion;
    const std::vector<uint16_t>& ff = (*falloff_fine)[0].fine;
    // Compares how many distinct values occur, not how large they are: the 16-bit run must have
    // more than four times as many.
    EXPECT_GT(std::set<uint16_t>(ff.begin(), ff.end()).size(), 4 * std::set<uint8_t>(fb.begin(), fb.end()).size());
}

TEST(Precision, SixteenBitLayoutsWriteNormalizedShorts) {
    const GlbData input = box_on_plate().glb;
    const GlbData red = baked({.target = MapTarget::Red, .precision = 16});
    const GlbData attribute = baked({.map = VertexMap::Curvature, .target = MapTarget::Attribute, .precision = 16});
    for (size_t mesh = 0; mesh < 2; ++mesh) {
        const Json& colour = red.json["accessors"][red.json["meshes"][mesh]["primitives"][0]["attributes"]["COLOR_0"].get<size_t>()];
        EXPECT_EQ(colour["componentType"], 5123);
        EXPECT_EQ(colour["normalized"], true);
        const auto before = bytes_of(input, mesh, "COLOR_0");
        const auto after = bytes_of(red, mesh, "COLOR_0");
        // Four channels of 2 bytes each make 8 bytes per vertex.
        ASSERT_EQ(after.size(), 8 * colour["count"].get<size_t>());
        for (size_t v = 0; v < colour["count"].get<size_t>(); ++v) {
            // Starts at green, because red holds the map.
            for (size_t k = 1; k < 4; ++k) {
                // Joins two bytes, low byte first, as glTF stores them. A kept byte of 200 should
                // read as 257 * 200 = 51400.
                const unsigned got = after[8 * v + 2 * k] | (after[8 * v + 2 * k + 1] << 8);
                EXPECT_EQ(got, before.empty() ? 65535u : 257u * before[4 * v + k]) << "mesh " << mesh << " vertex " << v;
            }
        }
        // COLOR_0 untouched beside a 16-bit attribute, one value per 4 bytes.
        EXPECT_EQ(bytes_of(attribute, mesh, "COLOR_0"), before);
        const Json& curvature =
            attribute.json["accessors"][attribute.json["meshes"][mesh]["primitives"][0]["attributes"]["_CURVATURE"].get<size_t>()];
        EXPECT_EQ(curvature["componentType"], 5123);
        EXPECT_EQ(curvature["type"], "SCALAR");
        // A 16-bit value fills only 2 of the 4 bytes, so the stride has to be declared at this
        // precision as well.
        EXPECT_EQ(attribute.json["bufferViews"][curvature["bufferView"].get<size_t>()]["byteStride"], 4);
    }
}

}  // namespace
}  // namespace quelt_optimizer
