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
    ASSERT_EQ(glb->bin.size(), 144u);
    auto positions = quelt_test::floats3(glb->bin, 0, 6);
    auto normals = quelt_test::floats3(glb->bin, 72, 6);
    EXPECT_EQ(positions[0], (Vec3{1, 3, -2}));
    EXPECT_EQ(positions[2], (Vec3{7, 9, -8}));
    EXPECT_EQ(normals[0], (Vec3{0, 1, -0.0f}));
    EXPECT_TRUE(std::signbit(normals[0][2]));
    EXPECT_EQ(normals[2], (Vec3{0, 1, -0.0f}));
    // Stored normals stay as stored: not normalised.
    EXPECT_EQ(normals[3], (Vec3{0, 0, -3}));
}

TEST(StlImporter, UnusableFacetNormalsAreRecomputed) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Counter-clockwise seen from +z in the file: face normal (0, 0, 1) there,
    // (0, 1, 0) after the axis change.
    const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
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

    // A text STL is read as binary: "soli" becomes a huge triangle count.
    std::string text = "solid cube\n" + std::string(100, ' ');
    std::memcpy(text.data() + 80, "soli", 4);
    glb = parse_stl_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_FALSE(glb.ok());
    EXPECT_EQ(glb.error().message(), "STL truncated: expected " + std::to_string(84 + 50ull * 0x696C6F73u) + " bytes, got 111");

    quelt_test::TempDir dir;
    EXPECT_EQ(read_stl(dir.path("none.stl")).error().message(), "Failed to read " + dir.path("none.stl"));
}

}  // namespace
}  // namespace quelt_optimizer
