// Encode and decode speed of the two mesh codecs on baked models.
//
//   compression_bench MODEL.glb... [benchmark flags]
//
// Each model (a plain GLB, as a bake writes it) is compressed once per codec
// outside the timing. "Encode" times `compress_meshes` on the plain
// document; "Decode" times `decode_compressed_meshes`, the whole read-side
// step every route runs (streams, filters and the new chunk), on one thread;
// the copy of the input document each iteration needs is not timed.
// Bytes processed are the decoded vertex data counted as floats (every
// component of every vertex attribute, four bytes each), so that quantized
// and float data compare on one scale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compression/compressed_meshes.hpp"
#include "compression/mesh_accessors.hpp"
#include "glb/glb.hpp"
#include "glb/json_members.hpp"

using namespace quelt_optimizer;

namespace {

uint64_t float_vertex_bytes(const Json& doc) {
    uint64_t bytes = 0;
    const std::vector<AccessorUse> uses = accessor_uses(doc);
    for (size_t a = 0; a < uses.size(); ++a) {
        const AccessorRole role = uses[a].role;
        if (role == AccessorRole::kNone || role == AccessorRole::kTriangles || role == AccessorRole::kIndices) continue;
        bytes += index_member(doc["accessors"][a], "count").value_or(0) * type_components(doc["accessors"][a]) * 4;
    }
    return bytes;
}

GlbData compressed(const GlbData& plain, MeshCodec codec) {
    GlbData glb = plain;
    if (auto done = compress_meshes(glb, {codec, 14}); !done) {
        std::fprintf(stderr, "compression failed: %s\n", done.error().describe().c_str());
        std::exit(1);
    }
    // As a reader gets it: through the container's bytes.
    auto bytes = assemble_glb_bytes(glb);
    return *parse_glb_bytes(bytes->data(), bytes->size());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> models(argv + 1, argv + argc);
    if (models.empty()) {
        std::fprintf(stderr, "usage: compression_bench MODEL.glb... [benchmark flags]\n");
        return 2;
    }
    for (const std::string& path : models) {
        auto read = read_glb(path);
        if (!read) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), read.error().describe().c_str());
            return 1;
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        const auto plain = std::make_shared<GlbData>(std::move(*read));
        const uint64_t vertex_bytes = float_vertex_bytes(plain->json);
        for (MeshCodec codec : {MeshCodec::kMeshopt, MeshCodec::kDraco}) {
            const std::string codec_name = codec == MeshCodec::kMeshopt ? "meshopt" : "draco";
            const auto packed = std::make_shared<GlbData>(compressed(*plain, codec));
            benchmark::RegisterBenchmark(("Encode/" + codec_name + "/" + name).c_str(), [plain, codec, vertex_bytes](benchmark::State& state) {
                for (auto _ : state) {
                    state.PauseTiming();
                    GlbData glb = *plain;
                    state.ResumeTiming();
                    benchmark::DoNotOptimize(compress_meshes(glb, {codec, 14}).ok());
                }
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vertex_bytes));
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Decode/" + codec_name + "/" + name).c_str(), [packed, vertex_bytes](benchmark::State& state) {
                for (auto _ : state) {
                    state.PauseTiming();
                    GlbData glb = *packed;
                    state.ResumeTiming();
                    benchmark::DoNotOptimize(decode_compressed_meshes(glb).ok());
                }
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vertex_bytes));
            })->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
