/*
 * Feeds OBJ texts from memory to parse_obj_bytes and checks the resulting vertex data, JSON and
 * errors. The table-driven geometry cases go through import, which unpacks the binary data into
 * positions and normals per face corner; tests of bounds, buffer length or failures call the
 * parser directly. One text is padded across several piece boundaries to exercise the parallel
 * path, where the order of merging decides the bounds.
 */
#include <gtest/gtest.h>

#include "glb/glb.hpp"
#include "glb/test_support.hpp"

namespace quelt_optimizer {
namespace {

using quelt_test::Vec3;

struct ObjMesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
};

// A refused text is reported without ending the test, so the remaining table rows still run; the
// empty mesh then fails the caller's comparison too.
ObjMesh import(const std::string& text) {
    auto glb = parse_obj_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "m.obj");
    if (!glb.ok()) {
        ADD_FAILURE() << glb.error().describe();
        return {};
    }
    const size_t v = glb->json["accessors"][0]["count"].get<size_t>();
    // Two blocks of three floats per vertex, positions and then normals: 12 + 12 = 24 bytes. A
    // quad gives two triangles, so v = 6 and 144 bytes, with the normals from byte 72 on.
    EXPECT_EQ(glb->bin.size(), 24 * v);
    return {quelt_test::floats3(glb->bin, 0, v), quelt_test::floats3(glb->bin, 12 * v, v)};
}

const std::string kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// "-1" is refused by parse_u64, so the corner keeps position 0, the first one; "0" wraps to the
// largest value and "9" lies past the four positions, so both give the origin. "v 1 x 2 3" skips
// the x and yields (1, 2, 3). A tab after "v" or "f" leaves the line unread, so the last case has
// three positions and one triangle.
TEST(ObjImporter, FacesAreFanTriangulatedAndIndicesResolved) {
    const struct {
        const char* what;
        std::string text;
        std::vector<Vec3> positions;
    } cases[] = {
        {"quad fan", kSquare + "f 1 2 3 4\n", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
        {"relative references read as the first position", kSquare + "f -1 -2 -3\n", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"index 0 and beyond the list fall back to the origin", kSquare + "f 2 0 9\n", {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"token forms", kSquare + "f 2/7 3/1/1 4//1\n", {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
        {"short v line takes no number", "v 9 9\nv 1 x 2 3\nv 4 5 6 7\nv 0 1 0\nf 1 2 3\n", {{1, 2, 3}, {4, 5, 6}, {0, 1, 0}}},
        {"CRLF, indentation, comments, tabs after keywords",
         "# c\r\n  v 0 0 0\r\nv\t5 5 5\r\n\tv 1 0 0 \r\nv 0 1 0\r\nf\t1 2 3\r\nf 1 2 3\r\n", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(import(c.text).positions, c.positions) << c.what;
    }
}

// In "f 1//9 2//1 3/1/" the 9 exceeds the two vn lines and the empty third part names nothing, so
// those two corners take the face normal while the middle one keeps its own.
TEST(ObjImporter, NormalsFromReferencesOrFromTheFace) {
    // Triangle in the z = 0 plane, counter-clockwise seen from +z.
    const std::string tri = "v 0 0 0\nv 2 0 0\nv 0 2 0\nvn 1 0 0\nvn 0 0 7\n";
    const struct {
        const char* what;
        std::string faces;
        std::vector<Vec3> normals;
    } cases[] = {
        {"references are copied unnormalised", "f 1//2 2//2 3//1\n", {{0, 0, 7}, {0, 0, 7}, {1, 0, 0}}},
        {"no references: unit face normal even when vn lines exist", "f 1 2 3\n", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
        {"mixed and out-of-range references", "f 1//9 2//1 3/1/\n", {{0, 0, 1}, {1, 0, 0}, {0, 0, 1}}},
        {"clockwise face points the other way", "f 1 3 2\n", {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}}},
        {"degenerate face gets up", "f 1 1 2\n", {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}},
        {"fallback origin corners count for the face normal", "f 0 2 3\n", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(import(tri + c.faces).normals, c.normals) << c.what;
    }
}

// (3, 3, 3) is not used by the face and stays out of the maximum, while reference 9 brings in the
// origin as the minimum.
TEST(ObjImporter, BoundsCoverFallbackOrigin) {
    const std::string text = "v 1 1 1\nv 2 2 2\nv 3 3 3\nf 1 2 9\n";
    auto glb = parse_obj_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "m.obj");
    ASSERT_TRUE(glb.ok());
    EXPECT_EQ(quelt_test::json_text(glb->json["accessors"][0]["min"]), "[0.0,0.0,0.0]");
    EXPECT_EQ(quelt_test::json_text(glb->json["accessors"][0]["max"]), "[2.0,2.0,2.0]");
    EXPECT_EQ(glb->json["buffers"][0]["byteLength"], 72);
}

// Large files are parsed in pieces of a few MiB on several threads; the
// result must be the one-pass result, whatever falls on which side of a cut.
TEST(ObjImporter, LargeFilesReadAsOneWhateverFallsInWhichPiece) {
    const std::string filler = "# " + std::string(1000, 'x') + "\n";
    auto pad = [&](std::string& text, size_t mib) {
        // A filler line is 1003 bytes, so 1048 of them make 1,051,144, just over a MiB. A pad of 5
        // therefore exceeds the 4 MiB piece size and puts a cut between the geometry before and
        // after it.
        for (size_t k = 0; k < mib * 1048; ++k) text += filler;
    };
    std::string text = "v -0 5 5\nvn 0 0 2\n";
    pad(text, 5);
    // Faces may name vertices and normals that come later in the file.
    text += "f 1//1 2//2 3\nf 3 2 4 1\n";
    pad(text, 5);
    text += "v 0 -1 0\nvn 0 3 0\n";
    pad(text, 5);
    text += "v 2 0 -0\nf 2 3 1\nv 1 1 1";  // the last line without a line end

    const ObjMesh mesh = import(text);
    const Vec3 v1{-0.0f, 5, 5}, v2{0, -1, 0}, v3{2, 0, -0.0f}, v4{1, 1, 1};
    EXPECT_EQ(mesh.positions, (std::vector<Vec3>{v1, v2, v3, v3, v2, v4, v3, v4, v1, v2, v3, v1}));
    ASSERT_EQ(mesh.normals.size(), 12u);
    EXPECT_EQ(mesh.normals[0], (Vec3{0, 0, 2}));
    EXPECT_EQ(mesh.normals[1], (Vec3{0, 3, 0}));

    // The first of equal extremes stands, as when corners are taken one by
    // one: x = -0 (first corner) before x = 0 (first corner of the last
    // face, in a later piece); z = 0 (second corner) before z = -0.
    auto glb = parse_obj_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "m.obj");
    ASSERT_TRUE(glb.ok());
    // Compared as text because -0.0 and 0.0 are equal as numbers.
    EXPECT_EQ(quelt_test::json_text(glb->json["accessors"][0]["min"]), "[-0.0,-1.0,0.0]");
    EXPECT_EQ(quelt_test::json_text(glb->json["accessors"][0]["max"]), "[2.0,5.0,5.0]");
}

TEST(ObjImporter, Failures) {
    const struct {
        const char* what;
        // A std::string built with an explicit length, since a C string would end at the first
        // zero byte of the UTF-16 cases.
        std::string text;
        const char* message;
    } cases[] = {
        {"only v lines", "v 0 0 0\nv 1 0 0\n", "OBJ file has no geometry"},
        {"only faces", "f 1 2 3\n", "OBJ file has no geometry"},
        {"faces with two corners", "v 0 0 0\nf 1 2\n", "OBJ file has no geometry"},
        {"empty", "", "OBJ file has no geometry"},
        {"UTF-16 with a byte order mark", std::string("\xFF\xFEv\0 \0" "0\0", 8), "Failed to read m.obj"},
        {"UTF-16 without one", std::string("v\0 \0" "0\0 \0" "0\0", 10), "Failed to read m.obj"},
        {"geometry in bytes that are no numbers", "v \xE9 \xE9 \xE9\nf 1 2 3\n", "OBJ file has no geometry"},
    };
    for (const auto& c : cases) {
        auto glb = parse_obj_bytes(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), "m.obj");
        ASSERT_FALSE(glb.ok()) << c.what;
        EXPECT_EQ(glb.error().message(), c.message) << c.what;
        // The check of the full error chain hangs on the label's prefix, so renaming these rows
        // drops it.
        if (std::string(c.what).starts_with("UTF-16")) {
            EXPECT_EQ(glb.error().describe(), "Failed to read m.obj: the file is UTF-16 text; save it as UTF-8 or ASCII");
        }
    }
}

TEST(ObjImporter, BytesThatAreNotUtf8OnlyInNamesAndComments) {
    // What a 2001 exporter writes: Latin-1 in a material name and a comment.
    const std::string latin1 = "# mod\xE8le\nmtllib caf\xE9.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng pi\xE8" "ce\n"
                               "usemtl caf\xE9\nf 1 2 3\n";
    const std::string ascii = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    auto a = parse_obj_bytes(reinterpret_cast<const uint8_t*>(latin1.data()), latin1.size(), "m.obj");
    auto b = parse_obj_bytes(reinterpret_cast<const uint8_t*>(ascii.data()), ascii.size(), "m.obj");
    ASSERT_TRUE(a.ok()) << a.error().describe();
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a->bin, b->bin);
    EXPECT_EQ(a->json, b->json);
}

}  // namespace
}  // namespace quelt_optimizer
