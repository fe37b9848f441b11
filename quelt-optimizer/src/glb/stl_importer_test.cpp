/*
 * Feeds the STL importer binary and text input built in memory and checks the GLB buffer and
 * accessors that come back. A small builder turns facets into binary files, and a wrapper passes
 * text to the same parse function, so telling the two forms apart is tested too. The buffer is
 * read as positions followed by normals, 12 bytes each, with three unshared vertices per facet. A
 * file point (x, y, z) is expected as (x, z, -y).
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "glb/glb.hpp"
#include "glb/test_support.hpp"

namespace quelt_optimizer {
namespace {

using quelt_test::Vec3;

struct Facet {
    Vec3 normal;
    Vec3 a, b, c;
};

// A facet takes 50 bytes: four vectors of 12 bytes and two zero bytes. After the 84 leading bytes,
// one facet makes a file of 134 bytes. Floats are copied as they lie in memory, so NaN, infinity
// and -0 reach the parser unchanged.
std::vector<uint8_t> stl(const std::vector<Facet>& facets) {
    std::vector<uint8_t> out(84, 0);
    const auto n = static_cast<uint32_t>(facets.size());
    std::memcpy(out.data() + 80, &n, 4);
    for (const Facet& f : facets) {
        for (const Vec3* v : {&f.normal, &f.a, &f.b, &f.c}) {
            const auto* p = reinterpret_cast<const uint8_t*>(v->data());
            out.insert(out.end(), p, p + 12);
        }
        out.insert(out.end(), {0, 0});
    }
    return out;
}

TEST(StlImporter, ConvertsAxesAndKeepsStoredNormals) {
    auto bytes = stl({{{0, 0, 1}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{0, 3, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
    bytes.insert(bytes.end(), {1, 2, 3});  // trailing bytes are ignored
    auto glb = parse_stl_bytes(bytes.data(), bytes.size());
    ASSERT_TRUE(glb.ok());
    // Two facets give 6 vertices of 12 + 12 bytes: 6 * 24 = 144. The normals therefore start at 6
    // * 12 = 72.
    ASSERT_EQ(glb->bin.size(), 144u);
    auto positions = quelt_test::floats3(glb->bin, 0, 6);
    auto normals = quelt_test::floats3(glb->bin, 72, 6);
    EXPECT_EQ(positions[0], (Vec3{1, 3, -2}));
    EXPECT_EQ(positions[2], (Vec3{7, 9, -8}));
    EXPECT_EQ(normals[0], (Vec3{0, 1, -0.0f}));
    // -0.0f equals 0.0f, so the comparison above passes for either zero; signbit shows which one
    // it is.
    EXPECT_TRUE(std::signbit(normals[0][2]));
    EXPECT_EQ(normals[2], (Vec3{0, 1, -0.0f}));
    // Stored normals stay as stored: not normalised.
    EXPECT_EQ(normals[3], (Vec3{0, 0, -3}));
}

// Facets are converted in runs on several threads; bounds must come out as
// when facets are taken one by one, down to which zero (+0 or -0) is first.
TEST(StlImporter, ManyFacetsConvertAsOne) {
    for (const float first_y : {0.0f, -0.0f}) {
        std::vector<Facet> facets;
        for (uint32_t i = 0; i < 200000; ++i) {
            const float x = static_cast<float>(i % 1000);
            // The zero changes sign halfway, so a merge of partial bounds that let the later zero
            // win would change the text checked below.
            const float y = i < 100000 ? first_y : -first_y;
            facets.push_back({{0, 0, 1}, {x, y, 1}, {x + 1, y, 1}, {x, y, 2}});
        }
        const auto bytes = stl(facets);
        auto glb = parse_stl_bytes(bytes.data(), bytes.size());
        ASSERT_TRUE(glb.ok());
        const auto positions = quelt_test::floats3(glb->bin, 0, 3 * facets.size());
        for (size_t i : {size_t{0}, size_t{65535}, size_t{65536}, size_t{199999}}) {
            EXPECT_EQ(positions[3 * i + 1], (Vec3{facets[i].b[0], 1, -facets[i].b[1]})) << i;
        }
        // (x, y, z) -> (x, z, -y): the first facet's -y is the z bound.
        const std::string zero = std::signbit(first_y) ? "0.0" : "-0.0";
        // Text is compared because +0 and -0 are equal as numbers. With first_y = +0 the first z
        // is -0, and the later +0 is neither less nor greater, so both bounds read -0.0. The x
        // bound of 1000 is 999 + 1.
        EXPECT_EQ(quelt_test::json_text(glb->json["accessors"][0]["min"]), "[0.0,1.0," + zero + "]");
        EXPECT_EQ(quelt_test::json_text(glb->json["accessors"][0]["max"]), "[1000.0,2.0," + zero + "]");
    }
}

TEST(StlImporter, UnusableFacetNormalsAreRecomputed) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Counter-clockwise seen from +z in the file: face normal (0, 0, 1) there,
    // (0, 1, 0) after the axis change.
    const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    // The edges (2, 0, 0) and (0, 2, 0) have the cross product (0, 0, 4). 1e30 squared exceeds the
    // float range, while 1e-20 squared is about 1e-40, still above zero as a subnormal. The
    // degenerate facet has a zero cross product, which offers no direction to put in place of its
    // normal.
    const struct {
        const char* what;
        Facet facet;
        Vec3 expected;
    } cases[] = {
        {"zero normal", {{0, 0, 0}, a, b, c}, {0, 1, 0}},
        {"NaN normal", {{nan, 0, 0}, a, b, c}, {0, 1, 0}},
        {"overflowing normal", {{1e30f, 0, 0}, a, b, c}, {0, 1, 0}},
        {"infinite normal", {{0, inf, 0}, a, b, c}, {0, 1, 0}},
        {"zero normal on a degenerate facet stays", {{0, 0, 0}, a, a, b}, {0, 0, -0.0f}},
        {"tiny but non-zero normal stays", {{1e-20f, 0, 0}, a, b, c}, {1e-20f, 0, -0.0f}},
    };
    for (const auto& tc : cases) {
        auto bytes = stl({tc.facet});
        auto glb = parse_stl_bytes(bytes.data(), bytes.size());
        ASSERT_TRUE(glb.ok()) << tc.what;
        auto normals = quelt_test::floats3(glb->bin, 36, 3);
        for (const Vec3& n : normals) EXPECT_EQ(n, tc.expected) << tc.what;
    }
}

TEST(StlImporter, Failures) {
    auto one = stl({{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
    one.pop_back();
    auto glb = parse_stl_bytes(one.data(), one.size());
    ASSERT_FALSE(glb.ok());
    EXPECT_EQ(glb.error().message(), "STL truncated: expected 134 bytes, got 133");

    std::vector<uint8_t> small(83, 0);
    EXPECT_EQ(parse_stl_bytes(small.data(), small.size()).error().message(), "STL file too small");

    // Not text either: the binary message stays.
    std::string junk = "sold cube\n" + std::string(100, ' ');
    // These bytes sit where a binary file keeps its facet count and read, low byte first, as
    // 0x696C6F73. The 50ull in the expected size keeps the product from wrapping at 32 bits.
    std::memcpy(junk.data() + 80, "soli", 4);
    glb = parse_stl_bytes(reinterpret_cast<const uint8_t*>(junk.data()), junk.size());
    ASSERT_FALSE(glb.ok());
    EXPECT_EQ(glb.error().message(), "STL truncated: expected " + std::to_string(84 + 50ull * 0x696C6F73u) + " bytes, got 110");

    quelt_test::TempDir dir;
    EXPECT_EQ(read_stl(dir.path("none.stl")).error().message(), "Failed to read " + dir.path("none.stl"));
}

Result<GlbData> parse_text(const std::string& text) {
    return parse_stl_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(StlImporter, TextFormReadsLikeTheBinaryForm) {
    // Two solids, any letter case and white space, CRLF, a zero normal that
    // gets mended, numbers in every form, and no last "endsolid".
    const std::string text =
        "  solid first part\r\n"
        "facet normal 0 0 1\r\n outer loop\r\n  vertex 1 2 3\r\n  vertex 4e0 5.0 +6\r\n"
        "  vertex 7 8 9\r\n endloop\r\nendfacet\r\nendsolid first part\r\n\r\n"
        "SOLID\n\tFACET NORMAL 0 0 0\n\t\tOUTER   LOOP\n\t\t\tVERTEX 0 0 0\n\t\t\tVertex 2 0 0\n"
        "\t\t\tvertex 0 -2.5e-0 0\n\t\tendloop\n\tendfacet\n";
    auto from_text = parse_text(text);
    ASSERT_TRUE(from_text.ok()) << from_text.error().describe();
    const auto binary = stl({{{0, 0, 1}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}, {0, -2.5f, 0}}});
    auto from_binary = parse_stl_bytes(binary.data(), binary.size());
    ASSERT_TRUE(from_binary.ok());
    EXPECT_EQ(from_text->bin, from_binary->bin);
    EXPECT_EQ(from_text->json, from_binary->json);
    // The offset skips 6 positions and the first facet's 3 normals. Edges (2, 0, 0) and (0, -2.5,
    // 0) give a normal along -z in the file, which is -y in the output.
    EXPECT_EQ(quelt_test::floats3(from_text->bin, 72 + 36, 1)[0], (Vec3{0, -1, 0}));

    auto empty = parse_text("solid nothing\nendsolid nothing\n");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->json["accessors"][0]["count"], 0);
}

TEST(StlImporter, BrokenTextNamesTheLine) {
    const std::string head = "solid s\nfacet normal 0 0 1\nouter loop\n";
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"a word where a facet belongs", "solid cube\n  soli  \n", "STL text line 2: expected \"facet normal\" or \"endsolid\""},
        {"a short normal", "solid s\nfacet normal 0 1\n", "STL text line 2: expected \"facet normal x y z\""},
        {"no outer loop", "solid s\nfacet normal 0 0 1\nvertex 0 0 0\n", "STL text line 3: expected \"outer loop\""},
        {"a decimal comma", head + "vertex 0,5 0 0\n", "STL text line 4: expected \"vertex x y z\""},
        {"two vertices", head + "vertex 0 0 0\nvertex 1 0 0\nendloop\n", "STL text line 6: expected \"vertex x y z\""},
        {"four vertices", head + "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\n", "STL text line 7: expected \"endloop\""},
        {"no endfacet", head + "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nfacet normal 0 0 1\n",
         "STL text line 8: expected \"endfacet\""},
        {"cut inside a facet", head + "vertex 0 0 0\n", "STL text line 4: the file ends inside a facet"},
        {"text after the last solid", "solid a\nendsolid a\nvertex 0 0 0\n", "STL text line 3: expected \"solid\""},
    };
    for (const auto& c : cases) {
        auto glb = parse_text(c.text);
        ASSERT_FALSE(glb.ok()) << c.what;
        EXPECT_EQ(glb.error().message(), c.message) << c.what;
    }
}

TEST(StlImporter, BinaryFileWhoseHeaderSaysSolidStaysBinary) {
    auto bytes = stl({{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
    // The 33 characters stay within the first 80 bytes, so the count at byte 80 is still 1 and the
    // size still 84 + 50.
    std::memcpy(bytes.data(), "solid exported by a binary writer", 33);
    auto glb = parse_stl_bytes(bytes.data(), bytes.size());
    ASSERT_TRUE(glb.ok()) << glb.error().describe();
    EXPECT_EQ(glb->json["accessors"][0]["count"], 3);
}

}  // namespace
}  // namespace quelt_optimizer
