// Throughput of the model readers and the GLB writer on meshes of about a
// million triangles, the size where import time becomes noticeable in the app.
//
// Inputs are generated in memory once per process (not timed): a height-field
// grid of kGridQuads x kGridQuads quads, two triangles each. Bytes processed
// are the input file's bytes (for the round trip: the GLB's bytes, written
// once and read once per iteration).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "glb/glb.hpp"

using namespace quelt_optimizer;

namespace {

// Builds one curved grid mesh in memory, as OBJ text, binary STL and GLB, and times how fast the
// library parses and assembles it. The inputs are function-local statics made on first use and
// chained: the OBJ text is imported into the large document, which is assembled into the GLB
// bytes. Benchmarks fetch their input before their timing loop, so building it stays out of the
// measurement. Results are checked in each iteration, and a failure skips the benchmark without
// reporting a rate.
constexpr int kGridQuads = 708;  // 2 x 708^2 = 1,002,528 triangles
// A row of n quads needs n + 1 vertices, so the grid has 709 x 709 = 502,681 of them.
constexpr int kGridSide = kGridQuads + 1;
constexpr uint64_t kTriangles = uint64_t{2} * kGridQuads * kGridQuads;

struct Vertex {
    float p[3];
    float n[3];
};

// A gently curved surface, so that coordinates have varied digit counts as
// in real exports rather than short round numbers.
std::vector<Vertex> grid_vertices() {
    std::vector<Vertex> vertices;
    vertices.reserve(size_t{kGridSide} * kGridSide);
    for (int j = 0; j < kGridSide; ++j) {
        for (int i = 0; i < kGridSide; ++i) {
            const float x = static_cast<float>(i) * 0.0137f;
            const float y = static_cast<float>(j) * 0.0137f;
            const float z = 0.25f * std::sin(x * 1.7f) * std::cos(y * 2.3f);
            const float dx = -0.25f * 1.7f * std::cos(x * 1.7f) * std::cos(y * 2.3f);
            const float dy = 0.25f * 2.3f * std::sin(x * 1.7f) * std::sin(y * 2.3f);
            const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
            vertices.push_back({{x, y, z}, {dx / length, dy / length, 1.0f / length}});
        }
    }
    return vertices;
}

// Calls `triangle(a, b, c)` with zero-based vertex indices, two per quad.
template <class Fn>
void for_each_grid_triangle(Fn&& triangle) {
    for (int j = 0; j < kGridQuads; ++j) {
        for (int i = 0; i < kGridQuads; ++i) {
            // The corners of the first quad are a = 0, b = 1, c = 709 and d = 710, giving
            // triangles (0, 1, 710) and (0, 710, 709). Both share the diagonal a-d and wind
            // counterclockwise seen from +z, the side the vertex normals point to.
            const uint32_t a = static_cast<uint32_t>(j * kGridSide + i);
            const uint32_t b = a + 1;
            const uint32_t c = a + kGridSide;
            const uint32_t d = c + 1;
            triangle(a, b, d);
            triangle(a, d, c);
        }
    }
}

// Without a precision argument, to_chars writes the shortest digits that read back as the same
// float, regardless of locale. It adds no terminating zero, so the returned end pointer marks the
// length.
void append_float(std::string& out, float v) {
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
}

void append_uint(std::string& out, uint32_t v) {
    char buf[16];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
}

std::string make_obj(bool with_normals) {
    const std::vector<Vertex> vertices = grid_vertices();
    std::string text = "# generated grid\n";
    for (const Vertex& v : vertices) {
        text += "v ";
        append_float(text, v.p[0]);
        text += ' ';
        append_float(text, v.p[1]);
        text += ' ';
        append_float(text, v.p[2]);
        text += '\n';
    }
    if (with_normals) {
        for (const Vertex& v : vertices) {
            text += "vn ";
            append_float(text, v.n[0]);
            text += ' ';
            append_float(text, v.n[1]);
            text += ' ';
            append_float(text, v.n[2]);
            text += '\n';
        }
    }
    for_each_grid_triangle([&](uint32_t a, uint32_t b, uint32_t c) {
        text += 'f';
        for (uint32_t k : {a, b, c}) {
            text += ' ';
            // OBJ indices start at one, hence k + 1. The double slash leaves the texture
            // coordinate slot empty, so the first face reads "f 1//1 2//2 711//711" with normals
            // and "f 1 2 711" without.
            append_uint(text, k + 1);
            if (with_normals) {
                text += "//";
                append_uint(text, k + 1);
            }
        }
        text += '\n';
    });
    return text;
}

std::vector<uint8_t> make_stl() {
    const std::vector<Vertex> vertices = grid_vertices();
    // Binary STL is an 80-byte header, a 4-byte triangle count and 50 bytes per facet: normal,
    // three corners of 12 bytes each, and a 2-byte attribute left zero. That makes 84 + 50 x
    // 1,002,528 = 50,126,484 bytes.
    std::vector<uint8_t> bytes(84 + 50 * kTriangles, 0);
    const auto count = static_cast<uint32_t>(kTriangles);
    // The count and floats are copied in the host's byte order, which matches STL only on a
    // little-endian machine. memcpy is used because 50-byte facets leave most floats unaligned.
    std::memcpy(bytes.data() + 80, &count, 4);
    uint8_t* facet = bytes.data() + 84;
    for_each_grid_triangle([&](uint32_t a, uint32_t b, uint32_t c) {
        // The facet normal is left zero, as many writers do, so the importer
        // also computes face normals.
        std::memcpy(facet + 12, vertices[a].p, 12);
        std::memcpy(facet + 24, vertices[b].p, 12);
        std::memcpy(facet + 36, vertices[c].p, 12);
        facet += 50;
    });
    return bytes;
}

const std::string& obj_with_normals() {
    static const std::string text = make_obj(true);
    return text;
}

const std::string& obj_without_normals() {
    static const std::string text = make_obj(false);
    return text;
}

const std::vector<uint8_t>& stl_bytes() {
    static const std::vector<uint8_t> bytes = make_stl();
    return bytes;
}

// The imported OBJ: three vertices per triangle, positions and normals, so
// about 72 MB of binary chunk.
const GlbData& large_document() {
    static const GlbData glb = [] {
        const std::string& text = obj_with_normals();
        auto imported = parse_obj_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "grid.obj");
        // A failed import yields an empty document, which the callers recognise by its empty
        // binary chunk.
        return imported ? std::move(*imported) : GlbData{};
    }();
    return glb;
}

const std::vector<uint8_t>& large_glb_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        auto assembled = assemble_glb_bytes(large_document());
        return assembled ? std::move(*assembled) : std::vector<uint8_t>{};
    }();
    return bytes;
}

// Holds only for unindexed output, where accessor 0 has three entries per triangle: 3,007,584 / 3
// = 1,002,528. An importer that shared vertices would fail the benchmarks' check.
uint64_t triangle_count(const GlbData& glb) {
    return glb.json.at("accessors").at(0).at("count").get<uint64_t>() / 3;
}

// Call after the timing loop, when the iteration count is final. kIsRate divides the triangle
// total by the measured time.
void report(benchmark::State& state, size_t bytes_per_iteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes_per_iteration));
    state.counters["triangles"] = benchmark::Counter(static_cast<double>(kTriangles) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void run_obj_import(benchmark::State& state, const std::string& text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    // The result is destroyed at the end of each iteration, so freeing it is part of the measured
    // time.
    for (auto _ : state) {
        auto glb = parse_obj_bytes(data, text.size(), "grid.obj");
        if (!glb || triangle_count(*glb) != kTriangles) {
            state.SkipWithError("OBJ import failed");
            return;
        }
        benchmark::DoNotOptimize(glb->bin.data());
    }
    report(state, text.size());
}

void BM_ObjImportWithNormals(benchmark::State& state) { run_obj_import(state, obj_with_normals()); }
void BM_ObjImportWithoutNormals(benchmark::State& state) { run_obj_import(state, obj_without_normals()); }

void BM_StlImport(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = stl_bytes();
    for (auto _ : state) {
        auto glb = parse_stl_bytes(bytes.data(), bytes.size());
        if (!glb || triangle_count(*glb) != kTriangles) {
            state.SkipWithError("STL import failed");
            return;
        }
        benchmark::DoNotOptimize(glb->bin.data());
    }
    report(state, bytes.size());
}

void BM_GlbAssemble(benchmark::State& state) {
    const GlbData& glb = large_document();
    if (glb.bin.empty()) {
        state.SkipWithError("OBJ import failed");
        return;
    }
    size_t size = 0;
    for (auto _ : state) {
        auto bytes = assemble_glb_bytes(glb);
        if (!bytes) {
            state.SkipWithError("assembling failed");
            return;
        }
        // Kept outside the loop because the assembled buffer is gone once the iteration ends.
        size = bytes->size();
        benchmark::DoNotOptimize(bytes->data());
    }
    report(state, size);
}

void BM_GlbParse(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = large_glb_bytes();
    if (bytes.empty()) {
        state.SkipWithError("assembling failed");
        return;
    }
    for (auto _ : state) {
        auto glb = parse_glb_bytes(bytes.data(), bytes.size());
        if (!glb) {
            state.SkipWithError("parsing failed");
            return;
        }
        benchmark::DoNotOptimize(glb->bin.data());
    }
    report(state, bytes.size());
}

void BM_GlbRoundTrip(benchmark::State& state) {
    const GlbData& glb = large_document();
    if (glb.bin.empty()) {
        state.SkipWithError("OBJ import failed");
        return;
    }
    size_t size = 0;
    for (auto _ : state) {
        auto bytes = assemble_glb_bytes(glb);
        if (!bytes) {
            state.SkipWithError("assembling failed");
            return;
        }
        auto back = parse_glb_bytes(bytes->data(), bytes->size());
        // Compares only the size of the binary chunk, not its contents, which keeps the check
        // cheap inside the timed loop.
        if (!back || back->bin.size() != glb.bin.size()) {
            state.SkipWithError("parsing failed");
            return;
        }
        size = bytes->size();
        benchmark::DoNotOptimize(back->bin.data());
    }
    report(state, size);
}

}  // namespace

// Each benchmark repeats for at least two seconds, since a single iteration handles tens of
// megabytes and few would otherwise run.
BENCHMARK(BM_ObjImportWithNormals)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ObjImportWithoutNormals)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StlImport)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GlbAssemble)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GlbParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GlbRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Inputs are built lazily, so a filter that selects only the STL import creates no OBJ text or
// GLB.
BENCHMARK_MAIN();
