// Files a user can receive that once passed for models or asked for
// unbounded memory: each is refused with a message that says where the file
// is wrong, through the same read that every front end uses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "glb/glb.hpp"
#include "glb/test_support.hpp"

namespace quelt_optimizer {
namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A binary STL with the given header text and facet corners (normals zero).
std::vector<uint8_t> binary_stl(const std::string& header, const std::vector<std::array<float, 9>>& facets,
                                uint32_t declared) {
    std::vector<uint8_t> out(84, 0);
    std::memcpy(out.data(), header.data(), std::min<size_t>(header.size(), 80));
    std::memcpy(out.data() + 80, &declared, 4);
    for (const auto& corners : facets) {
        out.insert(out.end(), 12, 0);
        const auto* p = reinterpret_cast<const uint8_t*>(corners.data());
        out.insert(out.end(), p, p + 36);
        out.insert(out.end(), {0, 0});
    }
    return out;
}

std::string threemf_model(const std::string& vertices) {
    return "<?xml version=\"1.0\"?><model unit=\"millimeter\"><resources><object id=\"4\" type=\"model\"><mesh>"
           "<vertices>" + vertices + "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles>"
           "</mesh></object></resources><build><item objectid=\"4\"/></build></model>";
}

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Case {
    const char* what;
    std::string name;           // the extension chooses the reader
    std::vector<uint8_t> file;  // empty for 3MF: `model` is zipped instead
    std::string model;
    uint64_t max_vertices;
    std::string message;  // empty: the file imports
};

TEST(HostileModels, RefusedWithTheirPlaceOrImported) {
    const std::string stl_head = "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n";
    const std::string stl_tail = "vertex 0 1 0\nendloop\nendfacet\nendsolid s\n";
    const std::string facet =
        "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    const uint64_t budget = ImportOptions{}.max_vertices;
    const Case cases[] = {
        // Positions that are not numbers: no glTF tool takes the result.
        {"OBJ nan", "m.obj", bytes_of("v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n"), "", budget,
         "OBJ line 2: a vertex coordinate is not a finite number"},
        {"OBJ 1e400 after a comment", "m.obj", bytes_of("# c\nv 0 0 0\nv 1 0 0\nv 0 1e400 0\nf 1 2 3\n"), "", budget,
         "OBJ line 4: a vertex coordinate is not a finite number"},
        {"OBJ inf on a vertex no face uses", "m.obj", bytes_of("v inf 0 0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 2 3 4\n"), "",
         budget, ""},
        {"OBJ nan normal: the face normal instead", "m.obj", bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn nan 0 1\nf 1//1 2//1 3//1\n"),
         "", budget, ""},
        {"text STL inf", "m.stl", bytes_of(stl_head + "vertex 1 -inf 0\n" + stl_tail), "", budget,
         "STL text line 5: a vertex coordinate is not a finite number"},
        {"binary STL NaN in the second facet", "m.stl",
         binary_stl("part", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 1, kNaN, 0, 0, 1, 0}}, 2), "", budget,
         "STL facet 2: a vertex coordinate is not a finite number"},
        {"3MF nan", "m.3mf", {},
         threemf_model("<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"nan\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"),
         budget, "3MF object 4 vertex 1: a coordinate is not a finite number once placed"},
        // A binary file cut short whose header says "solid" is no empty text file.
        {"binary STL cut short, header \"solid\"", "m.stl",
         binary_stl("solid exported", {{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 2), "", budget,
         "STL truncated: expected 184 bytes, got 134"},
        {"a few bytes, \"solid\" and a NUL", "m.stl", bytes_of(std::string("solid x\0\x01", 9)), "", budget,
         "STL file too small"},
        // One line of far more words than any keyword line has.
        {"text STL, a line of a million words", "m.stl",
         bytes_of("solid s\nfacet normal" + repeated(" 0", 1 << 20) + "\n"),
         "", budget, "STL text line 2: too many words for an STL keyword line"},
        // Every corner is a vertex: counted against the budget before building.
        {"OBJ face of 12 corners over a budget of 29", "m.obj",
         bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 1 2 3 1 2 3 1 2 3\n"), "", 29,
         "OBJ file too large: it expands to 30 vertices and 10 triangles, beyond the budget of 29 vertices"},
        {"the same face within a budget of 30", "m.obj", bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 1 2 3 1 2 3 1 2 3\n"),
         "", 30, ""},
        {"text STL of two facets over a budget of 5", "m.stl",
         bytes_of("solid s\n" + repeated(facet, 2) + "endsolid s\n"),
         "", 5, "STL file too large: it expands to 6 vertices and 2 triangles, beyond the budget of 5 vertices"},
    };
    for (const Case& c : cases) {
        quelt_test::TempDir dir;
        const std::string path = dir.path(c.name);
        if (c.model.empty()) {
            quelt_test::write_file(path, c.file);
        } else {
            quelt_test::write_zip(path, {{"3D/3dmodel.model", c.model}});
        }
        ImportOptions options;
        options.max_vertices = c.max_vertices;
        auto glb = read_glb(path, options);
        if (c.message.empty()) {
            ASSERT_TRUE(glb.ok()) << c.what << ": " << glb.error().describe();
            const Json& position = glb->json["accessors"][0];
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_LE(position["min"][k].get<double>(), position["max"][k].get<double>()) << c.what;
            }
            // Normals are numbers too.
            const size_t count = position["count"].get<size_t>();
            for (const auto& n : quelt_test::floats3(glb->bin, 12 * count, count)) {
                EXPECT_TRUE(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2])) << c.what;
            }
        } else {
            ASSERT_FALSE(glb.ok()) << c.what;
            EXPECT_EQ(glb.error().message(), c.message) << c.what;
        }
    }
}

}  // namespace
}  // namespace quelt_optimizer
