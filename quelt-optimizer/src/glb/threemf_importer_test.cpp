/*
 * Checks the 3MF importer on small packages whose model XML is put together from strings. Most
 * tests send that XML through a real ZIP file in a temporary folder and read_3mf, then look at the
 * merged vertices and indices or at the exact error message. They cover placement through nested
 * components, smooth normals, the limits on how far a build may expand, and the rules for parts
 * within a package. The last test calls the transform attribute parser directly.
 */
#include <gtest/gtest.h>

#include "glb/glb.hpp"
#include "glb/test_support.hpp"
#include "glb/threemf_scanner.hpp"

namespace quelt_optimizer {
namespace {

using quelt_test::Vec3;

struct Imported {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<uint32_t> indices;
};

// The extra text goes after the mesh but inside the object, which lets one object hold both its
// own triangles and components.
std::string object(int id, const std::string& vertices, const std::string& triangles, const std::string& extra = "") {
    return "<object id=\"" + std::to_string(id) + "\" type=\"model\"><mesh><vertices>" + vertices +
           "</vertices><triangles>" + triangles + "</triangles></mesh>" + extra + "</object>";
}
// std::to_string writes six decimals, so 1 becomes 1.000000 and anything finer than that is lost.
std::string vertex(float x, float y, float z) {
    return "<vertex x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" z=\"" + std::to_string(z) + "\"/>";
}
std::string triangle(int a, int b, int c) {
    return "<triangle v1=\"" + std::to_string(a) + "\" v2=\"" + std::to_string(b) + "\" v3=\"" + std::to_string(c) + "\"/>";
}
std::string model(const std::string& resources, const std::string& build) {
    return "<?xml version=\"1.0\"?><model unit=\"millimeter\"><resources>" + resources + "</resources>" + build + "</model>";
}
// Lies in the z = 0 plane with its face normal along +z, which becomes +y after the axis change.
const std::string kTriangle = vertex(0, 0, 0) + vertex(1, 0, 0) + vertex(0, 1, 0);

// The result owns its buffer, so it stays valid when the folder is removed on return.
Result<GlbData> import_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    quelt_test::TempDir dir;
    quelt_test::write_zip(dir.path("m.3mf"), entries);
    return read_3mf(dir.path("m.3mf"));
}

Imported import(const std::string& model_text) {
    auto glb = import_entries({{"3D/3dmodel.model", model_text}});
    if (!glb.ok()) {
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one. The failure is recorded here, and the empty result then makes the caller's
        // comparisons fail as well.
        ADD_FAILURE() << glb.error().describe();
        return {};
    }
    const size_t v = glb->json["accessors"][0]["count"].get<size_t>();
    const size_t i = glb->json["accessors"][2]["count"].get<size_t>();
    // With v vertices the buffer holds 12 * v bytes of positions, 12 * v of normals, and then the
    // 32-bit indices from 24 * v on.
    return {quelt_test::floats3(glb->bin, 0, v), quelt_test::floats3(glb->bin, 12 * v, v),
            quelt_test::uints(glb->bin, 24 * v, i)};
}

TEST(ThreeMfImporter, PlacesInstancesWithComposedTransforms) {
    // In the component case (1, 0, 0) is first scaled and shifted to (3, 0, 0), then lifted by the
    // item to (3, 0, 5), and turned to (3, 5, 0). The other order would lift first and scale the 5
    // as well, giving a height of 10. Without a build, object 2 has no vertices and adds nothing,
    // so object 3 starts at base 3 and its triangle (2, 1, 0) becomes (5, 4, 3). In the 13-piece
    // transform the word is skipped, and the 12 numbers left move the object by 3 along z.
    const struct {
        const char* what;
        std::string model;
        std::vector<Vec3> positions;
        std::vector<uint32_t> indices;
    } cases[] = {
        {"item translation, then Z-up to Y-up",
         model(object(1, vertex(1, 2, 3) + vertex(2, 2, 3) + vertex(1, 3, 3), triangle(0, 1, 2)),
               "<build><item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 10 20 30\"/></build>"),
         {{11, 33, -22}, {12, 33, -22}, {11, 33, -23}}, {0, 1, 2}},
        {"component transform first, item transform second",
         model(object(1, kTriangle, triangle(0, 1, 2)) +
                   "<object id=\"2\" type=\"model\"><components>"
                   "<component objectid=\"1\" transform=\"2 0 0 0 2 0 0 0 2 1 0 0\"/></components></object>",
               "<build><item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 0 0 5\"/></build>"),
         {{1, 5, 0}, {3, 5, 0}, {1, 5, -2}}, {0, 1, 2}},
        {"an object placed twice appears twice, indices offset by the base",
         model(object(1, kTriangle, triangle(0, 1, 2)),
               "<build><item objectid=\"1\"/><item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 0 0 1\"/></build>"),
         {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 1, 0}, {0, 1, -1}}, {0, 1, 2, 3, 4, 5}},
        {"no build: every object with vertices, untransformed, components ignored",
         model(object(1, kTriangle, triangle(0, 1, 2)) + object(2, "", triangle(0, 0, 0)) +
                   object(3, vertex(5, 0, 0) + vertex(6, 0, 0) + vertex(5, 1, 0), triangle(2, 1, 0),
                          "<components><component objectid=\"1\"/></components>"),
               ""),
         {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {5, 0, 0}, {6, 0, 0}, {5, 0, -1}}, {0, 1, 2, 5, 4, 3}},
        {"missing attributes read as 0: z of a vertex, v3 of a triangle",
         model(object(1, "<vertex x=\"1\" y=\"2\"/>" + vertex(4, 0, 0) + vertex(0, 4, 0), "<triangle v1=\"1\" v2=\"2\"/>"),
               "<build><item objectid=\"1\"/></build>"),
         {{1, 0, -2}, {4, 0, 0}, {0, 0, -4}}, {1, 2, 0}},
        {"transform with 11 numbers is the identity; 13 pieces with one word give 12",
         model(object(1, kTriangle, triangle(0, 1, 2)),
               "<build><item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 7 7\"/>"
               "<item objectid=\"1\" transform=\"1 0 0 0 1 x 0 0 0 1 0 0 3\"/></build>"),
         {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 3, 0}, {1, 3, 0}, {0, 3, -1}}, {0, 1, 2, 3, 4, 5}},
        {"object tag followed by a line break is not recognised",
         model("<object\nid=\"9\">" + vertex(9, 9, 9) + "</object>" + object(1, kTriangle, triangle(0, 1, 2)), ""),
         {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}}, {0, 1, 2}},
        {"pid does not match the id pattern",
         model("<object pid=\"5\" id=\"1\">" + std::string("<mesh><vertices>") + kTriangle + "</vertices><triangles>" +
                   triangle(0, 1, 2) + "</triangles></mesh></object>",
               "<build><item objectid=\"1\"/></build>"),
         {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}}, {0, 1, 2}},
        {"triangles outside the position list are dropped",
         model(object(1, kTriangle, triangle(0, 1, 2) + triangle(0, 1, 7)), "<build><item objectid=\"1\"/></build>"),
         {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        Imported m = import(c.model);
        EXPECT_EQ(m.positions, c.positions) << c.what;
        EXPECT_EQ(m.indices, c.indices) << c.what;
    }
}

TEST(ThreeMfImporter, SmoothAreaWeightedNormals) {
    // A single triangle in the z = 0 plane faces +y after conversion; a vertex
    // no triangle uses keeps a zero normal.
    Imported m = import(model(object(1, kTriangle + vertex(3, 3, 3), triangle(0, 1, 2)), "<build><item objectid=\"1\"/></build>"));
    ASSERT_EQ(m.normals.size(), 4u);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(m.normals[v], (Vec3{0, 1, 0}));
    // The importer scales only sums with a squared length above zero, so this one is left alone
    // instead of being divided by zero.
    EXPECT_EQ(m.normals[3], (Vec3{0, 0, 0}));

    // Two faces sharing an edge: the larger one weighs more.
    m = import(model(object(1, vertex(0, 0, 0) + vertex(1, 0, 0) + vertex(0, 1, 0) + vertex(0, 0, 3),
                            triangle(0, 1, 2) + triangle(0, 2, 3)),
                     "<build><item objectid=\"1\"/></build>"));
    // Each face adds its unnormalised cross product, whose length is twice its area. At vertex 0
    // these are (0, 1, 0) and (3, 0, 0), so the sum (3, 1, 0) has length sqrt(10). Equal weights
    // would give about 0.707 on both axes.
    const Vec3 shared = m.normals[0];
    EXPECT_NEAR(shared[0], 3 / std::sqrt(10.0f), 1e-6);  // face 2 (area 1.5) along +x
    EXPECT_NEAR(shared[1], 1 / std::sqrt(10.0f), 1e-6);  // face 1 (area 0.5) along +y
}

TEST(ThreeMfImporter, HostileReferencesStayBounded) {
    // Self-reference and a branching chain 40 levels deep: cycles are cut and
    // depth stops at 32, so this finishes quickly with a bounded result.
    std::string objects = object(1, kTriangle, triangle(0, 1, 2), "<components><component objectid=\"1\"/></components>");
    // Each object names the one below it twice, so the walk from object 40 doubles at every level.
    // Down to depth 32 that would be 2^33 - 1 instances, and it would stop at object 8, short of
    // any vertices. Instances are counted even when they have no mesh, so the walk ends at number
    // 1048577 with the error expected below.
    for (int id = 2; id <= 40; ++id) {
        const std::string child = std::to_string(id - 1);
        objects += "<object id=\"" + std::to_string(id) + "\"><components><component objectid=\"" + child +
                   "\"/><component objectid=\"" + child + "\"/></components></object>";
    }
    auto glb = import_entries({{"3D/3dmodel.model", model(objects, "<build><item objectid=\"40\"/></build>")}});
    ASSERT_FALSE(glb.ok());
    EXPECT_EQ(glb.error().message(), "3MF build too large: more than 1048576 object instances");

    // The item enters object 1 once. Its component names object 1 again while that is still on the
    // chain, so it is skipped and just 3 vertices remain.
    glb = import_entries({{"3D/3dmodel.model", model(objects, "<build><item objectid=\"1\"/></build>")}});
    ASSERT_TRUE(glb.ok());
    EXPECT_EQ(glb->json["accessors"][0]["count"], 3);
}

TEST(ThreeMfImporter, InstancedBuildIsCountedAgainstTheBudgetBeforeItIsBuilt) {
    // A triangle instanced 4^6 = 4096 times through six levels of four
    // components each: 12,288 vertices from a few hundred bytes.
    std::string objects = object(1, kTriangle, triangle(0, 1, 2));
    // Every level shifts its copies by 0 to 3 along x, so some instances land on the same spot.
    // They still count in full, because the importer does not merge equal vertices.
    for (int id = 2; id <= 7; ++id) {
        std::string components;
        for (int k = 0; k < 4; ++k) {
            components += "<component objectid=\"" + std::to_string(id - 1) + "\" transform=\"1 0 0 0 1 0 0 0 1 " +
                          std::to_string(k) + " 0 0\"/>";
        }
        objects += "<object id=\"" + std::to_string(id) + "\"><components>" + components + "</components></object>";
    }
    quelt_test::TempDir dir;
    quelt_test::write_zip(dir.path("m.3mf"), {{"3D/3dmodel.model", model(objects, "<build><item objectid=\"7\"/></build>")}});

    // A budget of exactly 12288 passes, since only a total above it is refused. One less fails on
    // vertices alone: the triangle budget is twice the vertex budget, 2 * 12287 = 24574, and 4096
    // is far below it.
    const struct {
        uint64_t budget;
        const char* message;  // empty: imports
    } cases[] = {
        {12288, ""},
        {12287, "3MF build too large: it expands to 12288 vertices and 4096 triangles, beyond the budget of 12287 "
                "vertices and 24574 triangles"},
        {ImportOptions{}.max_vertices, ""},
    };
    for (const auto& c : cases) {
        ImportOptions options;
        options.max_vertices = c.budget;
        auto glb = read_3mf(dir.path("m.3mf"), options);
        if (c.message[0] == '\0') {
            ASSERT_TRUE(glb.ok()) << c.budget << ": " << glb.error().describe();
            EXPECT_EQ(glb->json["accessors"][0]["count"], 12288);
        } else {
            ASSERT_FALSE(glb.ok()) << c.budget;
            EXPECT_EQ(glb.error().message(), c.message);
        }
    }
}

TEST(ThreeMfImporter, PackageLevelRules) {
    const std::string good = model(object(1, kTriangle, triangle(0, 1, 2)), "<build><item objectid=\"1\"/></build>");
    // Upper-case extension and objects shared across parts.
    EXPECT_TRUE(import_entries({{"3D/3dmodel.MODEL", good}}).ok());
    // The objects of all parts go into one table before the build is walked, so the items in
    // b.model can find object 1 from a.model. Two items give 2 * 3 = 6 vertices.
    auto split = import_entries({{"3D/a.model", model(object(1, kTriangle, triangle(0, 1, 2)), "")},
                                 {"3D/b.model", model("", "<build><item objectid=\"1\"/><item objectid=\"1\"/></build>")}});
    ASSERT_TRUE(split.ok());
    EXPECT_EQ(split->json["accessors"][0]["count"], 6);

    // The part in the first case is a good model under a name that does not end in .model. In the
    // last case the missing object is passed over without an error of its own. Having a build
    // item, that package does not fall back to placing every object, so no triangles are left.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* message;
    } failures[] = {
        {"no model part", {{"3D/readme.txt", good}}, "3MF has no .model files"},
        {"objects without triangles", {{"3D/3dmodel.model", model(object(1, kTriangle, ""), "")}}, "3MF file has no geometry"},
        {"build refers to nothing", {{"3D/3dmodel.model", model(object(1, kTriangle, triangle(0, 1, 2)), "<build><item objectid=\"2\"/></build>")}},
         "3MF file has no geometry"},
    };
    for (const auto& f : failures) {
        auto glb = import_entries(f.entries);
        ASSERT_FALSE(glb.ok()) << f.what;
        EXPECT_EQ(glb.error().message(), f.message) << f.what;
    }

    quelt_test::TempDir dir;
    quelt_test::write_file(dir.path("not.3mf"), std::string("not a zip at all"));
    // message() is the outer text alone; the reason from the ZIP library or the file system is
    // attached as the cause and not compared.
    EXPECT_EQ(read_3mf(dir.path("not.3mf")).error().message(), "Failed to open 3MF as ZIP");
    EXPECT_EQ(read_3mf(dir.path("none.3mf")).error().message(), "Failed to open " + dir.path("none.3mf"));
}

TEST(ParseTransformAttr, ReadsTwelveNumbersOrIdentity) {
    using threemf::kIdentity;
    // Tabs, line breaks and outer spaces separate numbers as well as single spaces do. The count
    // must then be exactly 12: both 11 and 13 give the identity. The byte \xFF is not a number,
    // which leaves 11 of the 12 pieces.
    const threemf::Transform t{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(threemf::parse_transform_attr("<item transform=\"1 2 3 4 5 6 7 8 9 10 11 12\"/>"), t);
    EXPECT_EQ(threemf::parse_transform_attr("<item transform=\" 1\t2\n3 4 5 6 7 8 9 10 11 12 \">"), t);
    EXPECT_EQ(threemf::parse_transform_attr("<item transform=\"1 2 3 4 5 6 7 8 9 10 11\"/>"), kIdentity);
    EXPECT_EQ(threemf::parse_transform_attr("<item transform=\"1 2 3 4 5 6 7 8 9 10 11 12 13\"/>"), kIdentity);
    EXPECT_EQ(threemf::parse_transform_attr("<item transform=\"1 2 3 4 5 6 7 8 9 10 11 12>"), kIdentity);
    EXPECT_EQ(threemf::parse_transform_attr("<item transform=\"1 2 3 4 5 6 7 8 9 10 11 \xFF\"/>"), kIdentity);
    // The attribute is found only with the equals sign directly between name and quote, so these
    // twelve good numbers are not read.
    EXPECT_EQ(threemf::parse_transform_attr("<item transform = \"1 2 3 4 5 6 7 8 9 10 11 12\"/>"), kIdentity);
}

}  // namespace
}  // namespace quelt_optimizer
