/*
 * Checks stripping on JSON documents built in memory, and exporting on real files in a temporary
 * folder. The strip tests fill the chunk with bytes that tell their own position, so the expected
 * chunk shows which views survived and where they moved. The export test writes one small model,
 * sends it through the copy and the strip path, then provokes a failure at the read and write
 * steps and compares the full messages.
 */
#include "app/commands/export_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quelt_app {
namespace {

using quelt_optimizer::GlbData;
using quelt_optimizer::Json;

// The byte at offset i is i + 1, so for the small sizes used here a zero in a result can only be
// padding, and a value gives away its old offset.
std::vector<uint8_t> iota_bytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
    return b;
}

TEST(StripTextures, RemovesTextureReferencesAndImageData) {
    GlbData glb;
    glb.bin = iota_bytes(32);
    // View 1 belongs to the image alone, while accessors read views 0 and 2. The bare 7 among the
    // materials must pass through untouched.
    glb.json = Json::parse(R"({
      "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1], "baseColorTexture": {"index": 0},
                                              "metallicRoughnessTexture": {"index": 0}},
                     "normalTexture": {"index": 0}, "occlusionTexture": {"index": 0}, "emissiveTexture": {"index": 0},
                     "emissiveFactor": [1, 1, 1], "extensions": {"X": {}}}, 7],
      "images": [{"bufferView": 1, "mimeType": "image/png"}],
      "textures": [{"source": 0}], "samplers": [{}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 6},
                      {"buffer": 0, "byteOffset": 8, "byteLength": 8},
                      {"buffer": 0, "byteOffset": 16, "byteLength": 8, "byteStride": 4, "target": 34962}],
      "buffers": [{"byteLength": 32}],
      "accessors": [{"bufferView": 2, "count": 2}, {"bufferView": 0, "count": 1}, {"count": 1}]
    })");
    strip_textures(glb);
    const Json expected = Json::parse(R"({
      "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1]}, "emissiveFactor": [1, 1, 1],
                     "extensions": {"X": {}}}, 7],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 6},
                      {"buffer": 0, "byteOffset": 8, "byteLength": 8, "byteStride": 4, "target": 34962}],
      "buffers": [{"byteLength": 16}],
      "accessors": [{"bufferView": 1, "count": 2}, {"bufferView": 0, "count": 1}, {"count": 1}]
    })");
    // View 2 becomes view 1: its offset falls from 16 to 8, the accessor follows, and the buffer
    // shrinks from 32 to 16 bytes. Factors, extensions and the accessor without a view are
    // unchanged.
    EXPECT_EQ(glb.json, expected);
    // The 6-byte view is followed by two zero bytes, then the former view 2.
    const std::vector<uint8_t> chunk = {1, 2, 3, 4, 5, 6, 0, 0, 17, 18, 19, 20, 21, 22, 23, 24};
    EXPECT_EQ(glb.bin, chunk);
}

TEST(StripTextures, LeavesTheChunkAloneWhenNoImageIsEmbedded) {
    GlbData glb;
    glb.bin = iota_bytes(12);
    // The image has a uri and no bufferView, so no view is marked for removal. A repack would
    // show, because the view starts at offset 4 and would move to the front.
    glb.json = Json::parse(R"({"images": [{"uri": "a.png"}], "textures": [{"source": 0}],
                               "bufferViews": [{"byteOffset": 4, "byteLength": 8}], "buffers": [{"byteLength": 12}]})");
    const GlbData before = glb;
    strip_textures(glb);
    EXPECT_EQ(glb.bin, before.bin);
    EXPECT_EQ(glb.json, Json::parse(R"({"bufferViews": [{"byteOffset": 4, "byteLength": 8}], "buffers": [{"byteLength": 12}]})"));
}

TEST(StripTextures, HostileViewsNeitherCrashNorReadOutside) {
    GlbData glb;
    glb.bin = iota_bytes(10);
    // View 0 is named by an image only, view 3 by an image and an accessor. The others have a
    // length or offset outside the 10-byte chunk, and view 3 is not even an object.
    glb.json = Json::parse(R"({
      "images": [{"bufferView": 0}, {"bufferView": 3}],
      "bufferViews": [{"byteOffset": 0, "byteLength": 2}, {"byteOffset": 6, "byteLength": 100},
                      {"byteOffset": 4000000000, "byteLength": 4}, "not a view", {"byteOffset": -1, "byteLength": 2}],
      "buffers": [5],
      "accessors": [{"bufferView": 3}, {"bufferView": 1, "sparse": {"indices": {"bufferView": 4}, "values": {"bufferView": 2}}}]
    })");
    strip_textures(glb);
    // View 3 is still read by an accessor, so only view 0 goes; the view
    // running past the end keeps what exists, the one beyond keeps nothing.
    EXPECT_EQ(glb.json["bufferViews"].size(), 4u);
    // Each surviving index drops by one, since view 0 went: 3 to 2, 1 to 0, 4 to 3 and 2 to 1,
    // sparse references included.
    EXPECT_EQ(glb.json["accessors"][0]["bufferView"], 2);
    EXPECT_EQ(glb.json["accessors"][1]["bufferView"], 0);
    EXPECT_EQ(glb.json["accessors"][1]["sparse"]["indices"]["bufferView"], 3);
    EXPECT_EQ(glb.json["accessors"][1]["sparse"]["values"]["bufferView"], 1);
    // Old view 1 asks for 100 bytes from offset 6 and gets the four that exist, 7 to 10. The last
    // two bytes come from old view 4, whose offset of -1 is read as the start of the chunk.
    EXPECT_EQ(glb.bin, (std::vector<uint8_t>{7, 8, 9, 10, 1, 2}));
    // A buffer entry that is not an object has no length to update and is left alone.
    EXPECT_EQ(glb.json["buffers"][0], 5);
}

TEST(ExportGlb, CopiesOrStripsAndNamesTheFailedStep) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running side by side out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("quelt-export-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    GlbData glb;
    // One image by uri is enough to tell a stripped file from a copied one, and needs no binary
    // data.
    glb.json = Json::parse(R"({"images": [{"uri": "x.png"}], "asset": {"version": "2.0"}})");
    ASSERT_TRUE(quelt_optimizer::write_glb(glb, (dir / "in.glb").string()).ok());

    ASSERT_TRUE(export_glb((dir / "in.glb").string(), (dir / "copy.glb").string(), false).ok());
    std::ifstream a(dir / "in.glb", std::ios::binary), b(dir / "copy.glb", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));

    ASSERT_TRUE(export_glb((dir / "in.glb").string(), (dir / "stripped.glb").string(), true).ok());
    auto stripped = quelt_optimizer::read_glb((dir / "stripped.glb").string());
    ASSERT_TRUE(stripped.ok());
    EXPECT_FALSE(stripped->json.contains("images"));

    // The same absent input gives two messages: the plain copy reads raw bytes and passes on the
    // system's text, while the strip path fails in the GLB reader.
    EXPECT_EQ(export_glb((dir / "none.glb").string(), (dir / "x.glb").string(), false).error().message(),
              "Failed to export: No such file or directory (os error 2)");
    EXPECT_EQ(export_glb((dir / "none.glb").string(), (dir / "x.glb").string(), true).error().message(),
              "Failed to read baked model: Failed to read " + (dir / "none.glb").string());
    // The folder "no" does not exist, so reading and stripping succeed and the write is the first
    // step to fail. Export does not create missing folders.
    EXPECT_EQ(export_glb((dir / "in.glb").string(), (dir / "no/x.glb").string(), true).error().message(),
              "Failed to write stripped model: Failed to write " + (dir / "no/x.glb").string());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quelt_app
