#include "embree_stage/vertex_ao.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "accessors/accessors.hpp"
#include "embree_stage/ao_math.hpp"
#include "glb/test_document.hpp"

namespace quelt_optimizer {
namespace {

using Vec3 = std::array<float, 3>;
using quelt_test::DocBuilder;

// Records every call; optionally answers "cancelled" from the n-th poll on.
class RecordingReporter : public ProgressReporter {
public:
    explicit RecordingReporter(int cancel_from_poll = -1) : cancel_from_poll_(cancel_from_poll) {}
    void start_stage(const std::string& name, uint64_t total) override { add("start " + name + " " + std::to_string(total)); }
    void advance(uint64_t amount) override { add("advance " + std::to_string(amount)); }
    void finish_stage() override { add("finish"); }
    void log(const std::string& message) override { add("log " + message); }
    bool is_cancelled() override {
        std::lock_guard lock(mutex_);
        const bool cancelled = cancel_from_poll_ >= 0 && polls_ >= cancel_from_poll_;
        ++polls_;
        calls.push_back(cancelled ? "poll true" : "poll");
        return cancelled;
    }
    std::vector<std::string> calls;

private:
    void add(std::string s) {
        std::lock_guard lock(mutex_);
        calls.push_back(std::move(s));
    }
    std::mutex mutex_;
    int cancel_from_poll_;
    int polls_ = 0;
};

std::vector<std::array<uint8_t, 4>> colours_of(const GlbData& glb, size_t mesh) {
    const Json& prim = glb.json["meshes"][mesh]["primitives"][0];
    auto raw = read_accessor_raw(prim["attributes"]["COLOR_0"].get<uint64_t>(), glb.json["accessors"], glb.json, glb.bin);
    EXPECT_TRUE(raw.ok());
    std::vector<std::array<uint8_t, 4>> out(raw->size() / 4);
    std::memcpy(out.data(), raw->data(), raw->size());
    return out;
}

// A grid of quads over the parallelogram origin + s du + t dv, all with one
// normal, appended to the mesh being built.
struct GridMesh {
    std::vector<Vec3> p, n;
    std::vector<uint32_t> idx;

    void face(Vec3 origin, Vec3 du, Vec3 dv, Vec3 normal, int cells) {
        const auto base = static_cast<uint32_t>(p.size());
        for (int j = 0; j <= cells; ++j) {
            for (int i = 0; i <= cells; ++i) {
                const float s = static_cast<float>(i) / cells, t = static_cast<float>(j) / cells;
                Vec3 q;
                for (int k = 0; k < 3; ++k) q[k] = origin[k] + du[k] * s + dv[k] * t;
                p.push_back(q);
                n.push_back(normal);
            }
        }
        const uint32_t row = static_cast<uint32_t>(cells) + 1;
        for (uint32_t j = 0; j < static_cast<uint32_t>(cells); ++j) {
            for (uint32_t i = 0; i < static_cast<uint32_t>(cells); ++i) {
                const uint32_t a = base + j * row + i;
                idx.insert(idx.end(), {a, a + 1, a + row + 1, a, a + row + 1, a + row});
            }
        }
    }
};

// An open box (floor and four walls, 1 x 1 x 1) as a grid of quads per face,
// normals pointing inwards: plenty of mutual occlusion.
void add_open_box(DocBuilder& doc, int cells) {
    GridMesh m;
    m.face({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, cells);
    m.face({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, cells);
    m.face({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, cells);
    m.face({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, cells);
    m.face({0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, cells);
    doc.primitive(m.p, m.n, m.idx);
}

const std::vector<Vec3> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}};  // faces +y
const std::vector<Vec3> kUp3 = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};

Result<void> bake(GlbData& glb, ProgressReporter& progress, uint64_t rays = 64, uint64_t softening = 0,
                  float cavity = 0.0f, float intensity = 1.0f) {
    return run_vertex_ao(glb, {.rays = rays, .softening_passes = softening, .cavity = cavity}, {.intensity = intensity},
                         progress);
}

TEST(VertexAo, LoneTriangleIsFullyOpen) {
    for (uint64_t rays : {0u, 16u}) {
        DocBuilder doc;
        doc.primitive(kTriangle, kUp3, {});
        RecordingReporter progress;
        ASSERT_TRUE(bake(doc.glb, progress, rays).ok());
        for (const auto& c : colours_of(doc.glb, 0)) EXPECT_EQ(c, (std::array<uint8_t, 4>{255, 255, 255, 255}));
        const Json& accessor = doc.glb.json["accessors"].back();
        EXPECT_EQ(accessor, (Json{{"bufferView", doc.glb.json["bufferViews"].size() - 1}, {"componentType", 5121},
                                  {"count", 3}, {"type", "VEC4"}, {"normalized", true}}));
    }
}

TEST(VertexAo, ProgressSequenceForTwoPrimitives) {
    DocBuilder doc;
    doc.primitive(kTriangle, kUp3, {});
    doc.primitive({{0, 0.05f, 0}, {1, 0.05f, 0}, {0, 0.05f, -1}}, kUp3, {0, 1, 2});
    RecordingReporter progress;
    tbb::task_arena one_thread(1);
    one_thread.execute([&] { ASSERT_TRUE(bake(doc.glb, progress, 8, 2, 0.5f).ok()); });
    std::vector<std::string> expected = {"log Preparing model...", "log Building scene...", "log Calculating...",
                                         "start Calculating 6"};
    for (int prim = 0; prim < 2; ++prim) {
        expected.push_back("poll");
        for (int v = 0; v < 3; ++v) expected.insert(expected.end(), {"advance 1", "poll"});
        expected.insert(expected.end(), {"poll", "log Smoothing...", "log Detail pass...", "log Extra smoothing..."});
    }
    expected.insert(expected.end(), {"finish", "log Writing...", "log Done"});
    EXPECT_EQ(progress.calls, expected);

    // Two new views at multiples of 4 and the buffer length follows the chunk.
    const Json& views = doc.glb.json["bufferViews"];
    EXPECT_EQ(views[views.size() - 2]["byteOffset"].get<uint64_t>() % 4, 0u);
    EXPECT_EQ(views[views.size() - 1]["byteOffset"].get<uint64_t>() % 4, 0u);
    EXPECT_EQ(doc.glb.json["buffers"][0]["byteLength"], doc.glb.bin.size());
    // The lower triangle sits under the upper one, so it is darker.
    EXPECT_LT(colours_of(doc.glb, 0)[0][0], colours_of(doc.glb, 1)[0][0]);
}

TEST(VertexAo, CancelledDuringSecondPrimitiveLeavesTheDocumentAsItWas) {
    DocBuilder doc;
    doc.primitive(kTriangle, kUp3, {});
    doc.primitive({{0, 1, 0}, {1, 1, 0}, {0, 1, -1}}, kUp3, {});
    // Polls: 1 before primitive 0, 3 during it, 1 after it, 1 before
    // primitive 1, then the first poll inside its main pass says yes.
    RecordingReporter progress(6);
    const Json json_before = doc.glb.json;
    const std::vector<uint8_t> bin_before = doc.glb.bin;
    tbb::task_arena one_thread(1);
    Result<void> result;
    one_thread.execute([&] { result = bake(doc.glb, progress); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Cancelled");
    EXPECT_EQ(doc.glb.json, json_before);
    EXPECT_EQ(doc.glb.bin, bin_before);
    EXPECT_FALSE(doc.glb.json["meshes"][0]["primitives"][0]["attributes"].contains("COLOR_0"));
    EXPECT_FALSE(doc.glb.json["meshes"][1]["primitives"][0]["attributes"].contains("COLOR_0"));
    const std::vector<std::string> tail = {"poll", "advance 1", "poll true", "poll true"};
    ASSERT_GE(progress.calls.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(progress.calls.end() - 4, progress.calls.end()), tail);
}

// A reporter like the application's: its poll reads a flag that the stage
// may also watch directly.
class FlagReporter : public ProgressReporter {
public:
    void start_stage(const std::string&, uint64_t) override {}
    void advance(uint64_t) override {}
    void finish_stage() override {}
    // The user stops the work when this message arrives, if one is named.
    void log(const std::string& message) override {
        if (!stop_at.empty() && message == stop_at) flag.store(true);
    }
    bool is_cancelled() override { return flag.load(); }
    const std::atomic<bool>* cancel_flag() const override { return &flag; }
    std::atomic<bool> flag{false};
    std::string stop_at;
};

TEST(VertexAo, ACancelStopsTheRaysOfAVertexInFlight) {
    // One vertex at 2^40 rays would run for days: only a look at the flag
    // between its packets lets the bake end.
    DocBuilder doc;
    doc.primitive(kTriangle, kUp3, {});
    FlagReporter progress;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        progress.flag.store(true);
    });
    auto result = bake(doc.glb, progress, uint64_t{1} << 40);
    canceller.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Cancelled");
    EXPECT_FALSE(doc.glb.json["meshes"][0]["primitives"][0]["attributes"].contains("COLOR_0"));
}

TEST(VertexAo, AStopEndsTheBuildOfTheRayScene) {
    // On a large model the build is the longest step before the first ray;
    // the stop comes once the vertices are read, so only the build sees it.
    DocBuilder doc;
    add_open_box(doc, 12);
    FlagReporter progress;
    progress.stop_at = "Building scene...";
    auto scene = OcclusionScene::build(doc.glb, progress);
    ASSERT_FALSE(scene.ok());
    EXPECT_EQ(scene.error().message(), "Cancelled");
}

TEST(VertexAo, NothingToBake) {
    DocBuilder doc;
    doc.glb.json["meshes"].push_back({{"primitives", Json::array({Json{{"attributes", {{"NORMAL", 0}}}}})}});
    doc.glb.json["meshes"].push_back({{"primitives", "none"}});
    const GlbData before = doc.glb;
    RecordingReporter progress;
    ASSERT_TRUE(bake(doc.glb, progress).ok());
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"log Preparing model...", "log No mesh primitives found, skipping vertex AO"}));
    EXPECT_EQ(doc.glb.json, before.json);
    EXPECT_EQ(doc.glb.bin, before.bin);
}

TEST(VertexAo, SameBytesWhateverTheThreadCount) {
    auto run = [](int threads) {
        DocBuilder doc;
        add_open_box(doc, 12);
        RecordingReporter progress;
        tbb::task_arena arena(threads);
        arena.execute([&] { EXPECT_TRUE(bake(doc.glb, progress, 32, 3, 0.7f).ok()); });
        return doc.glb.bin;
    };
    const auto one = run(1);
    EXPECT_EQ(run(2), one);
    EXPECT_EQ(run(4), one);
}

TEST(VertexAo, MissingNormalsComeFromTheTriangles) {
    // A box without NORMAL bakes exactly like the same box whose NORMAL holds
    // the normals computed from its triangles; the document gains no NORMAL.
    DocBuilder with_normals, without;
    add_open_box(with_normals, 4);
    add_open_box(without, 4);
    Json& attributes = without.glb.json["meshes"][0]["primitives"][0]["attributes"];
    attributes.erase("NORMAL");
    // Interior grid vertices have flat neighbourhoods: their computed normal
    // is the face normal stored in the other document; the edge vertices of
    // each face are shared by no other face (faces are separate grids).
    RecordingReporter a, b;
    ASSERT_TRUE(bake(with_normals.glb, a, 32).ok());
    ASSERT_TRUE(bake(without.glb, b, 32).ok());
    EXPECT_EQ(colours_of(with_normals.glb, 0), colours_of(without.glb, 0));
    EXPECT_FALSE(without.glb.json["meshes"][0]["primitives"][0]["attributes"].contains("NORMAL"));
}

TEST(VertexAo, SheetCloseAboveFlipsTheHemisphere) {
    // Two sheets 0.001 apart in a scene 10 units wide: the lower sheet's
    // vertices see the upper sheet within 50 epsilon along +y, so they sample
    // downwards, where nothing is, and come out open. A second document
    // without the close sheet but with a far roof shows the unflipped case.
    const std::vector<Vec3> low = {{0, 0, 0}, {10, 0, 0}, {0, 0, -10}};
    DocBuilder close, roofed;
    close.primitive(low, kUp3, {});
    close.primitive({{0, 0.001f, 0}, {10, 0.001f, 0}, {0, 0.001f, -10}}, kUp3, {});
    roofed.primitive(low, kUp3, {});
    roofed.primitive({{-5, 0.3f, 5}, {15, 0.3f, 5}, {-5, 0.3f, -15}}, {{0, -1, 0}, {0, -1, 0}, {0, -1, 0}}, {});
    RecordingReporter a, b;
    ASSERT_TRUE(bake(close.glb, a).ok());
    ASSERT_TRUE(bake(roofed.glb, b).ok());
    EXPECT_EQ(colours_of(close.glb, 0)[0][0], 255);
    EXPECT_LT(colours_of(roofed.glb, 0)[0][0], 255);
}

TEST(VertexAo, EveryRayCountsUnderAFlatRoof) {
    // Under a wide flat roof at height h a sample at polar cosine c hits at
    // h / c when that is within reach, whatever its azimuth, so each vertex's
    // occlusion follows from its sample sequence alone. Ray counts that do not
    // fill whole packets show a lost or invented tail ray as a shift of
    // several levels.
    const std::vector<Vec3> floor = {{0, 0, 0}, {10, 0, 0}, {0, 0, -10}};
    const std::vector<Vec3> roof = {{-20, 1, 20}, {40, 1, 20}, {-20, 1, -40}};
    const float diagonal = std::sqrt(60.0f * 60.0f + 1.0f + 60.0f * 60.0f);
    const double reach = 0.05 * diagonal, height = 1.0 - diagonal * 0.0001;
    for (uint64_t rays : {1u, 7u, 19u, 33u}) {
        DocBuilder doc;
        doc.primitive(floor, kUp3, {});
        doc.primitive(roof, {{0, -1, 0}, {0, -1, 0}, {0, -1, 0}}, {});
        RecordingReporter progress;
        ASSERT_TRUE(bake(doc.glb, progress, rays).ok());
        double mean = 0.0;
        for (uint32_t v = 0; v < 3; ++v) {
            const double shift = ao::radical_inverse(v + 1);
            double sum = 0.0;
            for (uint64_t i = 0; i < rays; ++i) {
                const double distance = height / std::sqrt(1.0 - (static_cast<double>(i) + shift) / static_cast<double>(rays));
                sum += distance < reach ? (distance / reach) * (distance / reach) : 1.0;
            }
            mean += sum / static_cast<double>(rays) * 255.0 / 3.0;
        }
        // Smoothing averages the three vertices and the colour is the
        // occlusion, less what truncation drops in the byte and in each pass.
        for (const auto& c : colours_of(doc.glb, 0)) EXPECT_NEAR(c[0], mean, 5.0) << rays << " rays";
    }
}

TEST(OcclusionColours, IntensityAndMinimumActOnGreyAndOnExistingColours) {
    struct Case {
        uint8_t occlusion;
        float intensity, minimum;
        std::optional<Rgba> base;
        Rgba expected;
    };
    const Case cases[] = {
        {255, 1.0f, 0.05f, std::nullopt, {255, 255, 255, 255}},  // open stays white
        {0, 1.0f, 0.05f, std::nullopt, {12, 12, 12, 255}},       // fully occluded: the minimum
        {0, 0.5f, 0.05f, std::nullopt, {127, 127, 127, 255}},    // half intensity
        {0, 2.0f, 0.3f, std::nullopt, {76, 76, 76, 255}},        // overdriven: still the minimum
        {51, 0.0f, 0.05f, std::nullopt, {255, 255, 255, 255}},   // no intensity: no darkening
        {0, 1.0f, 0.5f, Rgba{200, 100, 51, 77}, {100, 50, 25, 77}},  // colours darkened, alpha kept
        {255, 1.0f, 0.05f, Rgba{200, 100, 51, 77}, {200, 100, 51, 77}},
        {0, 1.0f, std::numeric_limits<float>::quiet_NaN(), std::nullopt, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        PrimitiveOcclusion prim;
        prim.occlusion = {c.occlusion};
        if (c.base) prim.base_colours = std::vector<Rgba>{*c.base};
        const std::vector<Rgba> colours = occlusion_colours(prim, {c.intensity, c.minimum});
        ASSERT_EQ(colours.size(), 1u);
        EXPECT_EQ(colours[0], c.expected) << int(c.occlusion) << " at intensity " << c.intensity << ", minimum "
                                          << c.minimum;
    }
}

TEST(VertexAo, ExistingColoursAreDarkenedKeepingAlpha) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* type;
        uint64_t component_type;
        std::array<uint8_t, 4> expected;  // with factor 0.50196 (value 128)
    } cases[] = {
        {"bytes RGBA", {200, 100, 50, 128, 200, 100, 50, 128, 200, 100, 50, 128}, "VEC4", 5121, {100, 50, 25, 128}},
        {"bytes RGB get alpha 255", {200, 100, 50, 200, 100, 50, 200, 100, 50, 0, 0, 0}, "VEC3", 5121, {100, 50, 25, 255}},
        // b widened to 16 bits is 257 b: both bytes b.
        {"16-bit RGBA", {200, 200, 100, 100, 50, 50, 128, 128, 200, 200, 100, 100, 50, 50, 128, 128, 200, 200, 100, 100,
                         50, 50, 128, 128}, "VEC4", 5123, {100, 50, 25, 128}},
        {"unsupported component type stays white", std::vector<uint8_t>(12, 7), "VEC4", 5120, {128, 128, 128, 255}},
    };
    for (const auto& c : cases) {
        DocBuilder doc;
        Json& prim = doc.primitive(kTriangle, kUp3, {});
        prim["attributes"]["COLOR_0"] = doc.add_accessor(c.bytes, 3, c.type, c.component_type);
        // Under a close roof the vertices are nearly fully occluded, so the
        // factor is the minimum, set to 128 / 255 as in the worked example.
        doc.primitive({{-10, 0.5f, 10}, {30, 0.5f, 10}, {-10, 0.5f, -30}}, {}, {});
        RecordingReporter progress;
        ASSERT_TRUE(run_vertex_ao(doc.glb, {.rays = 16}, {.minimum = 128.0f / 255.0f}, progress).ok()) << c.what;
        EXPECT_EQ(colours_of(doc.glb, 0)[0], c.expected) << c.what;
    }
    DocBuilder doc;
    Json& prim = doc.primitive(kTriangle, kUp3, {});
    std::vector<float> floats = {1.0f, 0.5f, -1.0f, 2.0f, std::nanf(""), 1.0f, 1.0f, 1.0f, 0, 0, 0, 0};
    prim["attributes"]["COLOR_0"] = doc.add_accessor(floats, 3, "VEC4", 5126);
    RecordingReporter progress;
    ASSERT_TRUE(bake(doc.glb, progress, 8).ok());
    EXPECT_EQ(colours_of(doc.glb, 0)[0], (std::array<uint8_t, 4>{255, 127, 0, 255}));
    EXPECT_EQ(colours_of(doc.glb, 0)[1], (std::array<uint8_t, 4>{0, 255, 255, 255}));
}

TEST(VertexAo, BadDocumentsFailWithClearMessages) {
    const struct {
        const char* what;
        std::function<void(DocBuilder&)> make;
        const char* message;
    } cases[] = {
        {"no accessors", [](DocBuilder& d) { d.primitive(kTriangle, kUp3, {}); d.glb.json.erase("accessors"); }, "No accessors"},
        {"compressed primitive without bufferView",
         [](DocBuilder& d) { d.primitive(kTriangle, kUp3, {}); d.glb.json["accessors"][0].erase("bufferView"); },
         "Missing bufferView"},
        {"position reference beyond accessors",
         [](DocBuilder& d) { d.primitive(kTriangle, kUp3, {})["attributes"]["POSITION"] = 99; }, "Accessor 99 does not exist"},
        {"short NORMAL",
         [](DocBuilder& d) { d.primitive(kTriangle, {{0, 1, 0}, {0, 1, 0}}, {}); }, "Mesh 0 primitive 0: NORMAL has 2 entries for 3 vertices"},
        {"index beyond the vertices",
         [](DocBuilder& d) { d.primitive(kTriangle, kUp3, {0, 1, 3}); }, "Mesh 0 primitive 0: index 3 is not below the vertex count 3"},
        {"short COLOR_0",
         [](DocBuilder& d) {
             Json& p = d.primitive(kTriangle, kUp3, {});
             p["attributes"]["COLOR_0"] = d.add_accessor(std::vector<uint8_t>(8, 1), 2, "VEC4", 5121);
         },
         "Mesh 0 primitive 0: COLOR_0 has 2 entries for 3 vertices"},
        {"no bufferViews when writing",
         [](DocBuilder& d) { d.primitive(kTriangle, kUp3, {}); d.glb.json["bufferViews"] = 5; }, "No bufferViews"},
    };
    for (const auto& c : cases) {
        DocBuilder doc;
        c.make(doc);
        RecordingReporter progress;
        auto result = bake(doc.glb, progress, 4);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().message(), c.message) << c.what;
    }
}

TEST(VertexAo, RaysEmbreeCannotTakeAreMisses) {
    // Embree refuses (and in some builds aborts on) rays whose origin or
    // direction has a component beyond about 1.8e18: a huge stored normal
    // or a huge position must not reach it.
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::vector<Vec3> positions, normals;
    } cases[] = {
        {"huge normal", kTriangle, {{0, 1e30f, 0}, {0, 1, 0}, {0, 1, 0}}},
        {"infinite normal", kTriangle, {{0, inf, 0}, {0, 1, 0}, {0, 1, 0}}},
        {"huge position", {{2e18f, 0, 0}, {1, 0, 0}, {0, 0, -1}}, kUp3},
        {"NaN position", {{std::nanf(""), 0, 0}, {1, 0, 0}, {0, 0, -1}}, kUp3},
    };
    for (const auto& c : cases) {
        DocBuilder doc;
        doc.primitive(c.positions, c.normals, {});
        RecordingReporter progress;
        ASSERT_TRUE(bake(doc.glb, progress, 8, 0, 0.5f).ok()) << c.what;
        EXPECT_EQ(colours_of(doc.glb, 0).size(), 3u) << c.what;
    }
}

TEST(VertexAo, AdvanceGranularity) {
    // 250 vertices: g = 2, so advance(2) is called 125 times.
    DocBuilder doc;
    std::vector<Vec3> p, n;
    for (int i = 0; i < 250; ++i) {
        p.push_back({static_cast<float>(i % 50), 0, static_cast<float>(i / 50)});
        n.push_back({0, 1, 0});
    }
    doc.primitive(p, n, {0, 1, 50});
    RecordingReporter progress;
    ASSERT_TRUE(bake(doc.glb, progress, 1).ok());
    EXPECT_EQ(std::count(progress.calls.begin(), progress.calls.end(), "advance 2"), 125);
    EXPECT_EQ(std::count_if(progress.calls.begin(), progress.calls.end(),
                            [](const std::string& s) { return s.starts_with("advance"); }),
              125);
}

// A closed box from `lo` to `lo + size`, each face a grid with its own
// outward normals, appended as one primitive.
void add_closed_box(DocBuilder& doc, Vec3 lo, Vec3 size, int cells) {
    GridMesh m;
    const Vec3 hi{lo[0] + size[0], lo[1] + size[1], lo[2] + size[2]};
    const Vec3 dx{size[0], 0, 0}, dy{0, size[1], 0}, dz{0, 0, size[2]};
    m.face(lo, dx, dz, {0, -1, 0}, cells);
    m.face({lo[0], hi[1], lo[2]}, dx, dz, {0, 1, 0}, cells);
    m.face(lo, dy, dz, {-1, 0, 0}, cells);
    m.face({hi[0], lo[1], lo[2]}, dy, dz, {1, 0, 0}, cells);
    m.face(lo, dx, dy, {0, 0, -1}, cells);
    m.face({lo[0], lo[1], hi[2]}, dx, dy, {0, 0, 1}, cells);
    doc.primitive(m.p, m.n, m.idx);
}

TEST(VertexAo, GroundDarkensWhatStandsOnItAndNothingElse) {
    // A cube standing on the floor and a second one floating well above the
    // longest ray (R = 0.05 x the scene diagonal of about 2.5).
    DocBuilder doc;
    add_closed_box(doc, {0, 0, 0}, {1, 1, 1}, 8);
    add_closed_box(doc, {0, 1.5f, 0}, {0.5f, 0.5f, 0.5f}, 4);
    GlbData with = doc.glb, without = doc.glb;
    RecordingReporter a, b;
    ASSERT_TRUE(run_vertex_ao(with, {.rays = 256, .cavity = 0.5f, .ground = true}, {}, a).ok());
    ASSERT_TRUE(run_vertex_ao(without, {.rays = 256, .cavity = 0.5f}, {}, b).ok());

    const auto on = colours_of(with, 0), off = colours_of(without, 0);
    const auto normals = *read_vec3_accessor(doc.glb.json["meshes"][0]["primitives"][0]["attributes"]["NORMAL"].get<uint64_t>(),
                                             doc.glb.json["accessors"], doc.glb.json, doc.glb.bin);
    const auto positions = *read_vec3_accessor(doc.glb.json["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<uint64_t>(),
                                               doc.glb.json["accessors"], doc.glb.json, doc.glb.bin);
    const uint8_t lowest = ao::scale_byte(ao::brightness_factor(0, 1.0f, 0.05f), 255);
    double bottom_row = 0, top_row = 0;
    int rows = 0;
    for (size_t v = 0; v < on.size(); ++v) {
        const Vec3& n = normals[v];
        if (n[1] == 1.0f) {
            EXPECT_EQ(on[v], off[v]) << "top face, vertex " << v;
        }
        if (n[1] == -1.0f) {
            EXPECT_EQ(on[v][0], lowest) << "bottom face, vertex " << v;
        }
        if (n[0] == 1.0f && positions[v][1] == 0.0f) {
            bottom_row += on[v][0];
            ++rows;
        }
        if (n[0] == 1.0f && positions[v][1] == 1.0f) top_row += on[v][0];
    }
    ASSERT_EQ(rows, 9);
    EXPECT_LT(bottom_row / rows + 40, top_row / rows);
    EXPECT_EQ(colours_of(with, 1), colours_of(without, 1));
}

}  // namespace
}  // namespace quelt_optimizer
