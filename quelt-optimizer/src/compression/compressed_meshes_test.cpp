/*
 * Checks compression and decoding by comparing what a reader would see, not the stored bytes. A
 * fixture document is compressed, written to GLB bytes, parsed and decoded, and its vertices are
 * then matched by world position against the plain model. Other tests measure the size of the
 * written chunk, build meshopt streams by hand to try each filter, spoil one thing in a document
 * and look for the message, and confirm that uncompressed documents come through unchanged.
 */
#include "compression/compressed_meshes.hpp"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "accessors/accessors.hpp"
#include "compression/known_extensions.hpp"
#include "compression/mesh_accessors.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

using Vec3 = std::array<double, 3>;
using Mat4 = std::array<double, 16>;  // column-major, as glTF writes it

// A small document with what compressed files must carry through: an
// indexed primitive with normals, byte colours and texture coordinates
// placed by a node with TRS; two primitives reading one interleaved view
// (one indexed with bytes, one unindexed) placed by a matrix; and a mesh no
// node uses, unindexed and without normals.
GlbData fixture() {
    GlbData glb;
    Json& doc = glb.json;
    doc = {{"asset", {{"version", "2.0"}}}, {"accessors", Json::array()}, {"bufferViews", Json::array()},
           {"buffers", Json::array({Json::object()})}, {"meshes", Json::array()}};
    // Pads the chunk, appends the bytes and returns the new view's index. It writes to `glb`
    // through references, so the order of the calls decides both the layout and the numbering.
    auto view = [&](const void* data, size_t size, size_t stride = 0) {
        while (glb.bin.size() % 4 != 0) glb.bin.push_back(0);
        Json v = {{"buffer", 0}, {"byteOffset", glb.bin.size()}, {"byteLength", size}};
        if (stride != 0) v["byteStride"] = stride;
        const auto* p = static_cast<const uint8_t*>(data);
        glb.bin.insert(glb.bin.end(), p, p + size);
        doc["bufferViews"].push_back(v);
        return doc["bufferViews"].size() - 1;
    };
    // Returns the index of the accessor just added, so calls can be nested where the document
    // needs an index.
    auto accessor = [&](Json a) {
        doc["accessors"].push_back(std::move(a));
        return doc["accessors"].size() - 1;
    };

    // A bumpy 7 x 7 grid.
    const size_t n = 7;
    std::vector<float> positions, normals, uvs;
    std::vector<uint8_t> colours;
    for (size_t y = 0; y < n; ++y) {
        for (size_t x = 0; x < n; ++x) {
            // The height stays within 0.3 of zero, which is what the bounds of the position
            // accessor below rely on.
            const float h = 0.3f * std::sin(static_cast<float>(x)) * std::cos(static_cast<float>(y));
            positions.insert(positions.end(), {static_cast<float>(x), h, static_cast<float>(y)});
            // The normals vary from vertex to vertex but only approximate the surface. That is
            // enough, since the tests compare them with their own decoded copies and not with the
            // geometry.
            const float nx = -0.3f * std::cos(static_cast<float>(x)), nz = 0.3f * std::sin(static_cast<float>(y));
            // The y part is 1 before scaling, so the length is at least 1 and the division cannot
            // fail.
            const float l = std::sqrt(nx * nx + 1 + nz * nz);
            normals.insert(normals.end(), {nx / l, 1 / l, nz / l});
            // Dividing by `n - 1` makes the last row and column land exactly on 1.
            uvs.insert(uvs.end(), {static_cast<float>(x) / (n - 1), static_cast<float>(y) / (n - 1)});
            // The largest values are 40 * 6 = 240 and 37 * 6 = 222, so neither product wraps in a
            // byte.
            colours.insert(colours.end(), {static_cast<uint8_t>(40 * x), static_cast<uint8_t>(37 * y), 200, 255});
        }
    }
    std::vector<uint16_t> grid_indices;
    for (size_t y = 0; y + 1 < n; ++y) {
        for (size_t x = 0; x + 1 < n; ++x) {
            // The corners of one cell: for the first, a = 0, b = 1, c = 7 and d = 8, giving
            // triangles 0 7 1 and 1 7 8. The 36 cells make 72 triangles.
            const uint16_t a = static_cast<uint16_t>(y * n + x), b = static_cast<uint16_t>(a + 1), c = static_cast<uint16_t>(a + n),
                           d = static_cast<uint16_t>(c + 1);
            grid_indices.insert(grid_indices.end(), {a, c, b, b, c, d});
        }
    }
    const uint64_t count = n * n;
    // Brace lists are evaluated left to right, so views and accessors 0 to 4 are positions,
    // normals, texture coordinates, colours and indices, in that order.
    Json grid = {{"attributes",
                  {{"POSITION", accessor({{"bufferView", view(positions.data(), 4 * positions.size())}, {"componentType", kFloat},
                                          {"count", count}, {"type", "VEC3"}, {"min", {0, -0.3, 0}}, {"max", {6, 0.3, 6}}})},
                   {"NORMAL", accessor({{"bufferView", view(normals.data(), 4 * normals.size())}, {"componentType", kFloat},
                                        {"count", count}, {"type", "VEC3"}})},
                   {"TEXCOORD_0", accessor({{"bufferView", view(uvs.data(), 4 * uvs.size())}, {"componentType", kFloat},
                                            {"count", count}, {"type", "VEC2"}})},
                   {"COLOR_0", accessor({{"bufferView", view(colours.data(), colours.size())}, {"componentType", kUnsignedByte},
                                         {"normalized", true}, {"count", count}, {"type", "VEC4"}})}}},
                 {"indices", accessor({{"bufferView", view(grid_indices.data(), 2 * grid_indices.size())},
                                       {"componentType", kUnsignedShort}, {"count", grid_indices.size()}, {"type", "SCALAR"}})}};
    doc["meshes"].push_back({{"primitives", Json::array({grid})}});

    // A tetrahedron, interleaved position and normal, read by two primitives.
    const float t[4][6] = {{0, 0, 0, -0.5f, -0.5f, -0.5f}, {2, 0, 0, 0.8f, -0.3f, -0.3f}, {0, 2, 0, -0.3f, 0.8f, -0.3f},
                           {0, 0, 2, -0.3f, -0.3f, 0.8f}};
    // Six floats per vertex give the stride of 24 bytes.
    const uint64_t shared = view(t, sizeof t, 24);
    // Takes only the first three vertices, which all have z = 0. That is why the upper bound is 0
    // in z here and 2 in the accessor over all four.
    const uint64_t tp = accessor({{"bufferView", shared}, {"componentType", kFloat}, {"count", 3}, {"type", "VEC3"},
                                  {"min", {0, 0, 0}}, {"max", {2, 2, 0}}});
    // The offset of 12 bytes skips the three position floats of each vertex.
    const uint64_t tn = accessor({{"bufferView", shared}, {"byteOffset", 12}, {"componentType", kFloat}, {"count", 3}, {"type", "VEC3"}});
    const uint64_t all = accessor({{"bufferView", shared}, {"componentType", kFloat}, {"count", 4}, {"type", "VEC3"},
                                   {"min", {0, 0, 0}}, {"max", {2, 2, 2}}});
    // Three faces of the tetrahedron. The fourth, 0 1 2, is the triangle that the unindexed
    // primitive draws.
    const uint8_t faces[9] = {0, 1, 3, 0, 3, 2, 1, 2, 3};
    const uint64_t fi = accessor({{"bufferView", view(faces, sizeof faces)}, {"componentType", kUnsignedByte}, {"count", 9}, {"type", "SCALAR"}});
    doc["meshes"].push_back({{"primitives", Json::array({Json{{"attributes", {{"POSITION", tp}, {"NORMAL", tn}}}},
                                                         Json{{"attributes", {{"POSITION", all}}}, {"indices", fi}}})}});

    // Two loose triangles no node places.
    const float loose[18] = {5, 5, 5, 6, 5, 5, 5, 6, 5, 5, 5, 6, 6, 5, 6, 5, 6, 6};
    doc["meshes"].push_back({{"primitives", Json::array({Json{{"attributes",
        {{"POSITION", accessor({{"bufferView", view(loose, sizeof loose)}, {"componentType", kFloat}, {"count", 6}, {"type", "VEC3"},
                                {"min", {5, 5, 5}}, {"max", {6, 6, 6}}})}}}}})}});

    // The quaternion turns by 45 degrees about y (0.3826834 is the sine of 22.5 degrees). The
    // matrix, read by columns, is a quarter turn about z and a shift of 10 in x: the point (2, 0,
    // 0) goes to (10, 2, 0).
    doc["nodes"] = Json::array({Json{{"mesh", 0}, {"translation", {1, 2, 3}}, {"rotation", {0, 0.3826834, 0, 0.9238795}}, {"scale", {2, 2, 2}}},
                                Json{{"mesh", 1}, {"matrix", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1}}}});
    doc["scenes"] = Json::array({Json{{"nodes", {0, 1}}}});
    doc["scene"] = 0;
    // Set last, once no more views are added, so that it covers the whole chunk.
    doc["buffers"][0]["byteLength"] = glb.bin.size();
    return glb;
}

// Column c, row r sits at index 4 * c + r. Applied to a point, the product uses `b` first and then
// `a`.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (size_t c = 0; c < 4; ++c)
        for (size_t r = 0; r < 4; ++r)
            for (size_t k = 0; k < 4; ++k) out[4 * c + r] += a[4 * k + r] * b[4 * c + k];
    return out;
}

// The node's local transform (the fixture's nodes are roots).
Mat4 node_matrix(const Json& node) {
    // A glTF node has either a matrix or separate translation, rotation and scale, so a matrix
    // settles the transform alone.
    if (node.contains("matrix")) {
        Mat4 m{};
        for (size_t i = 0; i < 16; ++i) m[i] = node["matrix"][i].get<double>();
        return m;
    }
    // An absent member takes the glTF default, which leaves the point unchanged.
    const Json t = node.value("translation", Json::array({0, 0, 0}));
    const Json r = node.value("rotation", Json::array({0, 0, 0, 1}));
    const Json s = node.value("scale", Json::array({1, 1, 1}));
    const double x = r[0], y = r[1], z = r[2], w = r[3];
    // Each row of this literal is a column of the matrix, so it looks transposed. The formula
    // holds for a quaternion of length 1.
    const Mat4 rotation = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
                           2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
                           2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
                           0, 0, 0, 1};
    const Mat4 translation = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1};
    const Mat4 scale = {s[0], 0, 0, 0, 0, s[1], 0, 0, 0, 0, s[2], 0, 0, 0, 0, 1};
    // Scale acts first, then rotation, then translation, the order glTF prescribes. Swapping them
    // would, for example, scale the translation too.
    return multiply(translation, multiply(rotation, scale));
}

Mat4 mesh_matrix(const Json& doc, size_t mesh) {
    for (const Json& node : doc["nodes"]) {
        // The optional index equals `mesh` only when it holds a value, so a node without a mesh is
        // passed over. The first node that names the mesh wins.
        if (index_member(node, "mesh") == mesh) return node_matrix(node);
    }
    // The fixture's third mesh ends here: no node places it, so its positions are compared as
    // stored.
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// One primitive as a reader sees it: world positions, and every other
// attribute as the numbers it stands for.
struct Seen {
    // The lists run in parallel, one entry per vertex. An attribute that the primitive lacks
    // leaves its list empty.
    std::vector<Vec3> positions;
    std::vector<std::vector<float>> normals, colours, uvs;
    size_t triangles = 0;
};

// Reads a primitive through the document's own accessors and node. Because each document supplies
// its own transform, positions stay comparable even if compression changes both the stored numbers
// and the node.
Seen seen(const GlbData& glb, size_t mesh, size_t primitive) {
    const Json& doc = glb.json;
    const Json& prim = doc["meshes"][mesh]["primitives"][primitive];
    const Mat4 m = mesh_matrix(doc, mesh);
    Seen out;
    const uint64_t position = prim["attributes"]["POSITION"];
    auto p = read_components(position, doc, glb.bin, 3);
    EXPECT_TRUE(p.ok());
    for (size_t v = 0; v < p->size() / 3; ++v) {
        Vec3 w{};
        for (size_t r = 0; r < 3; ++r) {
            // The fourth coordinate of a point is 1, so elements 12 to 14 add the translation in
            // full.
            w[r] = m[r] * (*p)[3 * v] + m[4 + r] * (*p)[3 * v + 1] + m[8 + r] * (*p)[3 * v + 2] + m[12 + r];
        }
        out.positions.push_back(w);
    }
    auto per_vertex = [&](const char* name, size_t components, std::vector<std::vector<float>>& into) {
        // Leaving the list empty tells `expect_same_model` to skip the attribute.
        if (!prim["attributes"].contains(name)) return;
        auto values = read_components(prim["attributes"][name], doc, glb.bin, components);
        EXPECT_TRUE(values.ok());
        for (size_t v = 0; v < values->size() / components; ++v) {
            // Splits the flat list into one short vector per vertex: with 3 components, vertex 2
            // takes entries 6 to 8.
            into.emplace_back(values->begin() + static_cast<long>(v * components), values->begin() + static_cast<long>((v + 1) * components));
        }
    };
    per_vertex("NORMAL", 3, out.normals);
    per_vertex("COLOR_0", 4, out.colours);
    per_vertex("TEXCOORD_0", 2, out.uvs);
    if (prim.contains("indices")) {
        auto indices = read_indices(prim["indices"], doc["accessors"], doc, glb.bin);
        out.triangles = indices->size() / 3;
    } else {
        // Without indices, each three vertices in a row form one triangle.
        out.triangles = out.positions.size() / 3;
    }
    return out;
}

// Every vertex of `expected` has a vertex in `actual` at its place (within
// `position_step`) with the same attributes within their steps; Draco
// reorders and merges vertices, so the match is by position.
void expect_same_model(const GlbData& expected, const GlbData& actual, double position_step, const std::string& what) {
    // Must stop here on a mismatch, because the loops below use the same mesh index in both
    // documents.
    ASSERT_EQ(expected.json["meshes"].size(), actual.json["meshes"].size()) << what;
    for (size_t m = 0; m < expected.json["meshes"].size(); ++m) {
        for (size_t p = 0; p < expected.json["meshes"][m]["primitives"].size(); ++p) {
            const Seen a = seen(expected, m, p), b = seen(actual, m, p);
            const std::string where = what + ", mesh " + std::to_string(m) + " primitive " + std::to_string(p);
            // Vertices are matched by place alone, so a lost or added triangle would show up only
            // in this count.
            EXPECT_EQ(a.triangles, b.triangles) << where;
            for (size_t v = 0; v < a.positions.size(); ++v) {
                size_t best = 0;
                double best_distance = HUGE_VAL;
                for (size_t w = 0; w < b.positions.size(); ++w) {
                    double d = 0;
                    // The distance is the largest difference along one axis, so the step is a
                    // limit for each coordinate and not for the straight line between the points.
                    for (size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(a.positions[v][k] - b.positions[w][k]));
                    // The strict comparison keeps the first of several equally near vertices.
                    if (d < best_distance) best_distance = d, best = w;
                }
                // With no vertex in `actual` the distance stays infinite and this fails. It has to
                // end the function, because `best` would then index empty lists below.
                ASSERT_LE(best_distance, position_step) << where << " vertex " << v;
                if (!a.normals.empty()) {
                    // Readers normalize stored normals: the direction is what must hold.
                    double dot = 0, la = 0, lb = 0;
                    for (size_t k = 0; k < 3; ++k) {
                        dot += a.normals[v][k] * b.normals[best][k];
                        la += a.normals[v][k] * a.normals[v][k];
                        lb += b.normals[best][k] * b.normals[best][k];
                    }
                    // Dividing by both lengths gives the cosine of the angle, whatever lengths the
                    // stored normals have.
                    dot /= std::sqrt(la * lb);
                    // Allows 2 degrees, a cosine of about 0.9994.
                    EXPECT_GT(dot, std::cos(2.0 * M_PI / 180.0)) << where << " normal of vertex " << v;
                }
                for (size_t k = 0; k < 4 && !a.colours.empty(); ++k) {
                    // Both sides are rounded back to bytes, so float error in the conversion is
                    // ignored while a colour that is off by one still fails.
                    EXPECT_EQ(std::lround(a.colours[v][k] * 255), std::lround(b.colours[best][k] * 255)) << where << " colour of vertex " << v;
                }
                for (size_t k = 0; k < 2 && !a.uvs.empty(); ++k) {
                    EXPECT_NEAR(a.uvs[v][k], b.uvs[best][k], 1.0 / 4096) << where << " uv of vertex " << v;
                }
            }
        }
    }
}

// What a reader of the written file gets: the bytes, parsed and decoded.
GlbData reread(const GlbData& glb) {
    // Goes through real file bytes, so an inconsistency between JSON and chunk that memory alone
    // would hide can surface.
    auto bytes = assemble_glb_bytes(glb);
    EXPECT_TRUE(bytes.ok());
    auto back = parse_glb_bytes(bytes->data(), bytes->size());
    EXPECT_TRUE(back.ok()) << back.error().describe();
    auto decoded = decode_compressed_meshes(*back);
    EXPECT_TRUE(decoded.ok()) << decoded.error().describe();
    return std::move(*back);
}

// The grid's world extent is about 8.5 (scaled by 2); 14 bits over it.
constexpr double kPositionStep = 12.0 * 2 / 16383;

TEST(CompressedMeshes, EachCodecRoundTripsWithinItsSteps) {
    const GlbData plain = fixture();
    for (MeshCodec codec : {MeshCodec::kMeshopt, MeshCodec::kDraco}) {
        const std::string what = codec == MeshCodec::kMeshopt ? "meshopt" : "draco";
        // Compression changes the document in place, so each codec gets its own copy and `plain`
        // stays as the reference.
        GlbData glb = plain;
        ASSERT_TRUE(compress_meshes(glb, {codec, 14}).ok()) << what;
        // Without this, a codec that did nothing would pass the round trip.
        EXPECT_TRUE(names_extension(glb.json, codec == MeshCodec::kMeshopt ? kMeshoptExtension : kDracoExtension)) << what;
        const GlbData back = reread(glb);
        EXPECT_FALSE(names_extension(back.json, kMeshoptExtension) || names_extension(back.json, kDracoExtension)) << what;
        expect_same_model(plain, back, kPositionStep, what);
    }
}

TEST(CompressedMeshes, BothCodecsDecodeToOneModel) {
    GlbData meshopt = fixture(), draco = fixture();
    ASSERT_TRUE(compress_meshes(meshopt, {MeshCodec::kMeshopt, 14}).ok());
    ASSERT_TRUE(compress_meshes(draco, {MeshCodec::kDraco, 14}).ok());
    // Each result may be one step away from the plain model, in opposite directions, so the two
    // may differ by two steps.
    expect_same_model(reread(meshopt), reread(draco), 2 * kPositionStep, "meshopt against draco");
}

// The chunk holds what the views and the compressed streams name, and
// nothing else: no plain copy of what was compressed.
TEST(CompressedMeshes, WrittenChunkHoldsOnlyReferencedData) {
    for (MeshCodec codec : {MeshCodec::kMeshopt, MeshCodec::kDraco}) {
        GlbData glb = fixture();
        ASSERT_TRUE(compress_meshes(glb, {codec, 14}).ok());
        uint64_t named = 0;
        for (const Json& view : glb.json["bufferViews"]) {
            const Json* extension = view.contains("extensions") ? member(view["extensions"], "EXT_meshopt_compression") : nullptr;
            if (extension != nullptr) {
                // Counts the compressed length, since the view's own length is that of the decoded
                // data. Rounding up allows for alignment: 10 bytes count as 12.
                named += ((*extension)["byteLength"].get<uint64_t>() + 3) / 4 * 4;
            } else if (index_member(view, "buffer") == 0u) {
                named += (view["byteLength"].get<uint64_t>() + 3) / 4 * 4;
            }
        }
        // The chunk may be smaller than the sum, because the last stream need not be padded as the
        // others are.
        EXPECT_LE(glb.bin.size(), named) << static_cast<int>(codec);
        EXPECT_EQ(glb.json["buffers"][0]["byteLength"], glb.bin.size());
    }
}

// A document that only meshopt filters can write: each filter's stream,
// decoded, gives the values within the filter's precision.
TEST(MeshoptDecoding, EachFilterDecodes) {
    // Three unit quaternions of four numbers each: no turn, 120 degrees about the diagonal, and 90
    // degrees about y.
    const std::vector<float> quaternions = {0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0.7071068f, 0, 0.7071068f};
    // Unit vectors padded to four numbers, the shape the octahedral encoder takes.
    const std::vector<float> normals = {0, 0, 1, 0, 0.6f, 0.8f, 0, 0, -1, 0, 0, 0};
    const std::vector<float> floats = {1.5f, -2.25f, 3.0f, 0.001f, 300, 400, -500, 600, 7e-3f, 8e-3f, 9e-3f, 1e-2f};
    const struct {
        const char* filter;
        std::vector<float> values;
        // Bytes per encoded element: four signed bytes, four shorts or four floats.
        size_t stride;
        float tolerance;
    } cases[] = {
        {"OCTAHEDRAL", normals, 4, 0.02f},
        {"QUATERNION", quaternions, 8, 0.001f},
        {"EXPONENTIAL", floats, 16, 0.0001f},
    };
    for (const auto& c : cases) {
        // Each case holds 12 numbers, so 3 elements.
        const size_t count = c.values.size() / 4;
        std::vector<uint8_t> filtered(count * c.stride);
        const std::string filter = c.filter;
        // The number after the stride is the precision in bits. Exactly one of these three calls
        // runs per case, as the names differ.
        if (filter == "OCTAHEDRAL") meshopt_encodeFilterOct(filtered.data(), count, c.stride, 8, c.values.data());
        if (filter == "QUATERNION") meshopt_encodeFilterQuat(filtered.data(), count, c.stride, 12, c.values.data());
        if (filter == "EXPONENTIAL") meshopt_encodeFilterExp(filtered.data(), count, c.stride, 20, c.values.data());
        std::vector<uint8_t> stream(meshopt_encodeVertexBufferBound(count, c.stride));
        // The buffer starts at the encoder's upper bound and is then cut to the length actually
        // written.
        stream.resize(meshopt_encodeVertexBuffer(stream.data(), stream.size(), filtered.data(), count, c.stride));
        GlbData glb;
        // The padding goes into the chunk and not into `stream`, whose size is used below as the
        // exact compressed length.
        glb.bin = stream;
        while (glb.bin.size() % 4 != 0) glb.bin.push_back(0);
        const uint64_t component = filter == "OCTAHEDRAL" ? kByte : filter == "QUATERNION" ? kShort : kFloat;
        // The view names buffer 1, a fallback without data, while its extension points at the
        // stream in buffer 0. This is the layout that decoding has to resolve, and the fallback
        // has to disappear afterwards.
        glb.json = {{"asset", {{"version", "2.0"}}},
                    {"extensionsUsed", {"EXT_meshopt_compression"}},
                    {"buffers", Json::array({Json{{"byteLength", glb.bin.size()}},
                                             Json{{"byteLength", count * c.stride}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}}})},
                    {"bufferViews", Json::array({Json{{"buffer", 1}, {"byteLength", count * c.stride}, {"byteStride", c.stride},
                                                      {"extensions", {{"EXT_meshopt_compression", {{"buffer", 0}, {"byteLength", stream.size()},
                                                          {"byteStride", c.stride}, {"count", count}, {"mode", "ATTRIBUTES"}, {"filter", c.filter}}}}}}})},
                    {"accessors", Json::array({Json{{"bufferView", 0}, {"componentType", component}, {"normalized", component != kFloat},
                                                    {"count", count}, {"type", "VEC4"}}})}};
        ASSERT_TRUE(decode_compressed_meshes(glb).ok()) << c.filter;
        EXPECT_EQ(glb.json["buffers"].size(), 1u) << c.filter;
        // The list held this one name, so it must vanish altogether and not remain as an empty
        // array.
        EXPECT_FALSE(glb.json.contains("extensionsUsed")) << c.filter;
        auto values = read_components(0, glb.json, glb.bin, 4);
        ASSERT_TRUE(values.ok());
        const size_t checked = filter == "OCTAHEDRAL" ? 3 : 4;  // the octahedral filter keeps w as it is
        for (size_t v = 0; v < count; ++v) {
            for (size_t k = 0; k < checked; ++k) {
                const float expected = c.values[4 * v + k];
                // The exponential filter shares one exponent per element, so its
                // error follows the element's largest component.
                float scale = 0.0f;
                for (size_t j = 0; j < 4; ++j) scale = std::max(scale, std::abs(c.values[4 * v + j]));
                // The tolerance grows with the element but never falls below its base: for (300,
                // 400, -500, 600) it is 0.0001 * 600 = 0.06, and for the element of small values
                // it stays 0.0001.
                EXPECT_NEAR((*values)[4 * v + k], expected, c.tolerance * std::max(1.0f, scale))
                    << c.filter << " element " << v << " component " << k;
            }
        }
    }
}

// Files that must fail, each with a message that says where and why; none
// may be read as plain data.
TEST(CompressedMeshes, RefusesWhatCannotBeReadSafely) {
    // Captures nothing, so the unary plus in the table can turn it into the plain function pointer
    // that `make` needs.
    auto meshopt_document = [] {
        GlbData glb = fixture();
        EXPECT_TRUE(compress_meshes(glb, {MeshCodec::kMeshopt, 14}).ok());
        return glb;
    };
    auto draco_document = [] {
        GlbData glb = fixture();
        EXPECT_TRUE(compress_meshes(glb, {MeshCodec::kDraco, 14}).ok());
        return glb;
    };
    // Each case makes a readable document, spoils one thing and gives a part of the message
    // expected. In the first, the known extension stands before the unknown one, so the message
    // must skip it. An offset equal to the chunk's size leaves no byte to read, and a count of 3
    // contradicts the 49 vertices of the grid.
    const struct {
        const char* what;
        GlbData (*make)();
        void (*spoil)(GlbData&);
        const char* message;
    } cases[] = {
        {"a required extension nobody knows", fixture,
         [](GlbData& g) { g.json["extensionsRequired"] = {"KHR_texture_transform", "EXT_mesh_gpu_instancing"}; },
         "requires the glTF extension EXT_mesh_gpu_instancing"},
        {"a plain view in the fallback buffer", +meshopt_document,
         [](GlbData& g) { g.json["bufferViews"][0].erase("extensions"); },
         "Buffer view 0 lies in a meshopt fallback buffer"},
        {"a meshopt stream cut short", +meshopt_document,
         [](GlbData& g) { g.json["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["byteLength"] = 8; },
         "Buffer view 0 (meshopt): its compressed data is malformed"},
        {"a meshopt count no stream can hold", +meshopt_document,
         [](GlbData& g) { g.json["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["count"] = uint64_t{1} << 40; },
         "cannot come from"},
        {"a meshopt stride the codec refuses", +meshopt_document,
         [](GlbData& g) { g.json["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["byteStride"] = 6; },
         "is not a multiple of 4"},
        {"meshopt data outside the chunk", +meshopt_document,
         [](GlbData& g) { g.json["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["byteOffset"] = g.bin.size(); },
         "beyond the binary chunk"},
        {"a Draco stream of noise", +draco_document,
         [](GlbData& g) { for (size_t i = 0; i < g.bin.size(); i += 3) g.bin[i] ^= 0x5a; },
         "Mesh 0 primitive 0: "},
        {"a Draco count that disagrees", +draco_document,
         [](GlbData& g) { g.json["accessors"][g.json["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<size_t>()]["count"] = 3; },
         "Mesh 0 primitive 0: POSITION has 3 entries for the"},
    };
    for (const auto& c : cases) {
        GlbData glb = c.make();
        c.spoil(glb);
        auto decoded = decode_compressed_meshes(glb);
        // Must stop here if decoding succeeded, since there would be no error to read on the next
        // line.
        ASSERT_FALSE(decoded.ok()) << c.what;
        // Looks for a part of the message, so the wording around it may change.
        EXPECT_NE(decoded.error().message().find(c.message), std::string::npos) << c.what << ": " << decoded.error().message();
    }
}

// Extensions of textures, materials and lights pass; so does anything that
// is only used, not required.
TEST(CompressedMeshes, KnownOrOptionalExtensionsPass) {
    // The empty list is a case of its own: a document may carry the member and require nothing.
    for (Json required : {Json::array({"KHR_materials_unlit", "KHR_texture_transform", "KHR_mesh_quantization"}),
                          Json::array({"KHR_lights_punctual"}), Json::array()}) {
        GlbData glb = fixture();
        // The instancing extension, which fails the test above when required, is only listed as
        // used here.
        glb.json["extensionsUsed"] = {"EXT_mesh_gpu_instancing", "KHR_materials_unlit"};
        glb.json["extensionsRequired"] = required;
        // Copied after the edits and before decoding, so the comparison covers these lists too,
        // the empty one included.
        const Json before = glb.json;
        EXPECT_TRUE(decode_compressed_meshes(glb).ok()) << required.dump();
        EXPECT_EQ(glb.json, before) << "a document without compression keeps every member";
    }
}

}  // namespace
}  // namespace quelt_optimizer
