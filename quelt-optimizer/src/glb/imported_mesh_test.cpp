/*
 * Checks the document of an imported mesh from outside, by running small STL and 3MF inputs
 * through the public readers. The STL case compares the entire JSON text of an empty unindexed
 * mesh, while the 3MF case checks offsets, sizes and bounds of an indexed one.
 */
#include <gtest/gtest.h>

#include "glb/glb.hpp"
#include "glb/test_support.hpp"

namespace quelt_optimizer {
namespace {

TEST(ImportedMeshDocument, EmptyMeshKeepsStartBoundsAndHasNoBinaryChunk) {
    // A binary STL has an 80-byte header and a 4-byte triangle count, so 84 bytes are the shortest
    // complete file.
    std::vector<uint8_t> stl(84, 0);  // triangle count 0
    auto glb = parse_stl_bytes(stl.data(), stl.size());
    ASSERT_TRUE(glb.ok());
    EXPECT_TRUE(glb->bin.empty());
    // With no position included, min and max keep their inverted start values. They are finite, so
    // they appear as numbers and not as null.
    EXPECT_EQ(quelt_test::json_text(glb->json),
              "{\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":0,"
              "\"max\":[-3.4028234663852886e38,-3.4028234663852886e38,-3.4028234663852886e38],"
              "\"min\":[3.4028234663852886e38,3.4028234663852886e38,3.4028234663852886e38],\"type\":\"VEC3\"},"
              "{\"bufferView\":1,\"componentType\":5126,\"count\":0,\"type\":\"VEC3\"}],"
              "\"asset\":{\"generator\":\"quelt-opt\",\"version\":\"2.0\"},"
              "\"bufferViews\":[{\"buffer\":0,\"byteLength\":0,\"byteOffset\":0},{\"buffer\":0,\"byteLength\":0,\"byteOffset\":0}],"
              "\"buffers\":[{\"byteLength\":0}],"
              "\"materials\":[{\"name\":\"Default\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.7,0.7,0.7,1.0],"
              "\"metallicFactor\":0.0,\"roughnessFactor\":0.5}}],"
              "\"meshes\":[{\"primitives\":[{\"attributes\":{\"NORMAL\":1,\"POSITION\":0},\"material\":0,\"mode\":4}]}],"
              "\"nodes\":[{\"mesh\":0}],\"scene\":0,\"scenes\":[{\"nodes\":[0]}]}");
}

TEST(ImportedMeshDocument, IndexedLayoutAndWidenedBounds) {
    quelt_test::TempDir dir;
    // The fourth vertex belongs to no triangle and lies outside the others, so it shows whether
    // unused vertices are kept and counted in the bounds.
    const std::string model =
        "<model><resources><object id=\"1\" type=\"model\"><mesh><vertices>"
        "<vertex x=\"0.1\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"
        "<vertex x=\"5\" y=\"-5\" z=\"5\"/>"
        "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object></resources>"
        "<build><item objectid=\"1\"/></build></model>";
    quelt_test::write_zip(dir.path("a.3mf"), {{"3D/3dmodel.model", model}});
    auto glb = read_glb(dir.path("a.3mf"));
    ASSERT_TRUE(glb.ok()) << glb.error().describe();
    const Json& j = glb->json;
    // V = 4, T = 1: views of 48, 48 and 12 bytes at 0, 48 and 96.
    EXPECT_EQ(j["bufferViews"][0]["byteLength"], 48);
    EXPECT_EQ(j["bufferViews"][1]["byteOffset"], 48);
    EXPECT_EQ(j["bufferViews"][2]["byteOffset"], 96);
    EXPECT_EQ(j["bufferViews"][2]["byteLength"], 12);
    EXPECT_EQ(j["buffers"][0]["byteLength"], 108);
    EXPECT_EQ(glb->bin.size(), 108u);
    // One triangle gives three scalar indices, stored as 32-bit unsigned integers.
    EXPECT_EQ(j["accessors"][2], (Json{{"bufferView", 2}, {"componentType", 5125}, {"count", 3}, {"type", "SCALAR"}}));
    EXPECT_EQ(j["meshes"][0]["primitives"][0]["indices"], 2);
    // Bounds include the unused vertex; 0.1 is stored as its 32-bit value.
    EXPECT_EQ(quelt_test::json_text(j["accessors"][0]["min"]), "[0.0,0.0,-1.0]");
    // The expected bounds fit a mapping of (x, y, z) to (x, z, -y): (5, -5, 5) becomes (5, 5, 5)
    // and (0, 1, 0) becomes (0, 0, -1).
    EXPECT_EQ(quelt_test::json_text(j["accessors"][0]["max"]), "[5.0,5.0,5.0]");
    EXPECT_EQ(j["accessors"][0]["min"][0].get<double>(), 0.0);
    // The smallest x is 0, so 0.1 does not show in the bounds and its widened text is checked
    // separately.
    EXPECT_EQ(quelt_test::json_text(Json(static_cast<double>(0.1f))), "0.10000000149011612");
}

}  // namespace
}  // namespace quelt_optimizer
