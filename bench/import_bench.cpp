// Import speed side by side with assimp, the importer library most people
// would reach for (linked by this benchmark only, never by the product), and
// GLB reading and writing against plain memory copies of the same size.
//
// Inputs are generated once into a fresh folder under $TMPDIR (not timed): a
// height-field grid of 2,000,000 triangles as an OBJ (positions and faces, no
// normals), a binary STL and a 3MF of the same mesh. "convert" is what the
// command does: read the model, write the GLB. After the runs a summary
// prints the ratios, and the peak memory of the real command-line tool
// converting each file (its maximum resident set, from wait4).
//
//   build-bench/bench/import_bench [--benchmark_filter=...]
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "glb/glb.hpp"

using namespace quelt_optimizer;
namespace fs = std::filesystem;

namespace {

constexpr int kQuads = 1000;  // 2 x 1000^2 = 2,000,000 triangles
constexpr int kSide = kQuads + 1;
constexpr uint64_t kTriangles = uint64_t{2} * kQuads * kQuads;

struct Vertex {
    float x, y, z;
};

// A gently curved surface, so that coordinates have varied digit counts as
// in real exports rather than short round numbers.
std::vector<Vertex> grid_vertices() {
    std::vector<Vertex> vertices;
    vertices.reserve(size_t{kSide} * kSide);
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            const float x = static_cast<float>(i) * 0.0137f;
            const float y = static_cast<float>(j) * 0.0137f;
            vertices.push_back({x, y, 0.25f * std::sin(x * 1.7f) * std::cos(y * 2.3f)});
        }
    }
    return vertices;
}

template <class Fn>
void for_each_triangle(Fn&& triangle) {
    for (int j = 0; j < kQuads; ++j) {
        for (int i = 0; i < kQuads; ++i) {
            const auto a = static_cast<uint32_t>(j * kSide + i);
            const uint32_t b = a + 1, c = a + kSide, d = c + 1;
            triangle(a, b, d);
            triangle(a, d, c);
        }
    }
}

template <class T>
void append_number(std::string& out, T v) {
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string obj_text(const std::vector<Vertex>& vertices) {
    std::string text = "# generated grid\n";
    for (const Vertex& v : vertices) {
        text += "v ";
        append_number(text, v.x);
        text += ' ';
        append_number(text, v.y);
        text += ' ';
        append_number(text, v.z);
        text += '\n';
    }
    for_each_triangle([&](uint32_t a, uint32_t b, uint32_t c) {
        text += 'f';
        for (uint32_t k : {a, b, c}) {
            text += ' ';
            append_number(text, k + 1);
        }
        text += '\n';
    });
    return text;
}

std::string stl_bytes(const std::vector<Vertex>& vertices) {
    std::string bytes(84 + 50 * kTriangles, '\0');
    const auto count = static_cast<uint32_t>(kTriangles);
    std::memcpy(bytes.data() + 80, &count, 4);
    char* facet = bytes.data() + 84;
    for_each_triangle([&](uint32_t a, uint32_t b, uint32_t c) {
        // Facet normals left zero, as many writers do.
        std::memcpy(facet + 12, &vertices[a], 12);
        std::memcpy(facet + 24, &vertices[b], 12);
        std::memcpy(facet + 36, &vertices[c], 12);
        facet += 50;
    });
    return bytes;
}

std::string threemf_model(const std::vector<Vertex>& vertices) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<model unit=\"millimeter\" xml:lang=\"en-US\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
        "<resources><object id=\"1\" type=\"model\"><mesh><vertices>\n";
    for (const Vertex& v : vertices) {
        xml += "<vertex x=\"";
        append_number(xml, v.x);
        xml += "\" y=\"";
        append_number(xml, v.y);
        xml += "\" z=\"";
        append_number(xml, v.z);
        xml += "\"/>\n";
    }
    xml += "</vertices><triangles>\n";
    for_each_triangle([&](uint32_t a, uint32_t b, uint32_t c) {
        xml += "<triangle v1=\"";
        append_number(xml, a);
        xml += "\" v2=\"";
        append_number(xml, b);
        xml += "\" v3=\"";
        append_number(xml, c);
        xml += "\"/>\n";
    });
    xml += "</triangles></mesh></object></resources>\n<build><item objectid=\"1\"/></build>\n</model>\n";
    return xml;
}

bool write_3mf(const std::string& path, const std::string& model) {
    const std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
        "</Types>\n";
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
        "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>\n";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return false;
    for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"[Content_Types].xml", &types},
                                     {"_rels/.rels", &rels}, {"3D/3dmodel.model", &model}}) {
        zip_source_t* source = zip_source_buffer(archive, text->data(), text->size(), 0);
        if (source == nullptr || zip_file_add(archive, name, source, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Inputs {
    fs::path folder;
    fs::path obj, stl, threemf;
    fs::path converted;  // the OBJ's GLB, for the GLB read and write runs
};

fs::path fresh_folder(const fs::path& parent) {
    std::string pattern = (parent / "quelt-import-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

const Inputs& inputs() {
    static const Inputs made = [] {
        Inputs in;
        in.folder = fresh_folder(fs::temp_directory_path());
        const std::vector<Vertex> vertices = grid_vertices();
        in.obj = in.folder / "grid.obj";
        in.stl = in.folder / "grid.stl";
        in.threemf = in.folder / "grid.3mf";
        in.converted = in.folder / "grid.glb";
        write_file(in.obj, obj_text(vertices));
        write_file(in.stl, stl_bytes(vertices));
        if (!write_3mf(in.threemf.string(), threemf_model(vertices))) std::fprintf(stderr, "could not write the 3MF\n");
        auto glb = read_glb(in.obj.string());
        if (!glb || !write_glb(*glb, in.converted.string())) std::fprintf(stderr, "could not write the GLB\n");
        return in;
    }();
    return made;
}

uint64_t bytes_of(const fs::path& path) {
    std::error_code ec;
    return fs::file_size(path, ec);
}

void report(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(kTriangles) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The GLB goes to /dev/shm, a memory file system: the disk's speed (the
// writer syncs every file it writes) is not what is compared here.
void BM_QueltConvert(benchmark::State& state, const fs::path Inputs::*which) {
    const fs::path& input = inputs().*which;
    const fs::path folder = fresh_folder("/dev/shm");
    const std::string output = (folder / "out.glb").string();
    for (auto _ : state) {
        auto glb = read_glb(input.string());
        if (!glb || !write_glb(*glb, output)) {
            state.SkipWithError("convert failed");
            break;
        }
    }
    fs::remove_all(folder);
    report(state, bytes_of(input));
}

void BM_AssimpRead(benchmark::State& state, const fs::path Inputs::*which) {
    const fs::path& input = inputs().*which;
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(input.string(), 0);
        if (scene == nullptr || scene->mNumMeshes == 0) {
            state.SkipWithError(importer.GetErrorString());
            return;
        }
        benchmark::DoNotOptimize(scene->mMeshes[0]->mVertices);
    }
    report(state, bytes_of(input));
}

BENCHMARK_CAPTURE(BM_QueltConvert, obj, &Inputs::obj)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_AssimpRead, obj, &Inputs::obj)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_QueltConvert, stl, &Inputs::stl)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_AssimpRead, stl, &Inputs::stl)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_QueltConvert, 3mf, &Inputs::threemf)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_AssimpRead, 3mf, &Inputs::threemf)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// GLB reading and writing against memcpy of the same number of bytes into a
// fresh buffer (reading and writing land in fresh memory too). The write runs
// on /dev/shm, a memory file system, so that the disk's speed is not what is
// measured (the writer still syncs, as always).
void BM_GlbRead(benchmark::State& state) {
    const std::string path = inputs().converted.string();
    for (auto _ : state) {
        auto glb = read_glb(path);
        if (!glb) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(glb->bin.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_of(inputs().converted)));
}

void BM_GlbWrite(benchmark::State& state) {
    auto glb = read_glb(inputs().converted.string());
    const fs::path folder = fresh_folder("/dev/shm");
    const std::string path = (folder / "out.glb").string();
    for (auto _ : state) {
        if (!glb || !write_glb(*glb, path)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    fs::remove_all(folder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_of(inputs().converted)));
}

// The reference: memcpy of the same size into fresh memory, which a reader
// has to obtain as well, mapped straight from the system (so that no earlier
// allocation can be reused) with the same huge-page advice the readers give.
void BM_MemcpyFresh(benchmark::State& state) {
    const size_t size = static_cast<size_t>(bytes_of(inputs().converted));
    std::vector<uint8_t> source(size, 1);
    for (auto _ : state) {
        void* target = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (target == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            return;
        }
        ::madvise(target, size, MADV_HUGEPAGE);
        std::memcpy(target, source.data(), size);
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
        ::munmap(target, size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_GlbRead)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_GlbWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// Collects the median of every repeated run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e3;  // ms in, s out
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

// Peak memory of `quelt-ao-baker-cli convert` on one file, in bytes. The
// child is forked (not spawned sharing this process's memory) while this
// process is still small, because the peak a process reports includes what
// it held before it started the tool.
uint64_t cli_peak_memory(const fs::path& input) {
    const std::string cli = QUELT_CLI_PATH;
    const std::string output = (inputs().folder / "cli-out.glb").string();
    const std::string in = input.string();
    const pid_t pid = ::fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
        ::execl(cli.c_str(), cli.c_str(), "convert", in.c_str(), output.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

struct Peak {
    uint64_t bytes = 0;
    uint64_t input_and_output = 0;
};

std::map<std::string, Peak> measure_peaks() {
    std::map<std::string, Peak> peaks;
    for (const auto& [name, path] : {std::pair<const char*, fs::path>{"obj", inputs().obj},
                                     {"stl", inputs().stl}, {"3mf", inputs().threemf}}) {
        Peak& peak = peaks[name];
        peak.bytes = cli_peak_memory(path);
        peak.input_and_output = bytes_of(path) + bytes_of(inputs().folder / "cli-out.glb");
    }
    return peaks;
}

void print_summary(const std::map<std::string, double>& s, const std::map<std::string, Peak>& peaks) {
    auto at = [&](const std::string& key) {
        auto found = s.find(key);
        return found == s.end() ? 0.0 : found->second;
    };
    std::printf("\nSummary (medians, 2,000,000 triangles)\n");
    std::printf("%-6s %10s %10s %9s %12s %12s %10s\n", "format", "quelt s", "assimp s", "ratio", "quelt MB/s",
                "quelt Mtri/s", "peak MB");
    for (const auto& [name, path] : {std::pair<const char*, fs::path>{"obj", inputs().obj},
                                     {"stl", inputs().stl}, {"3mf", inputs().threemf}}) {
        const double quelt = at(std::string("BM_QueltConvert/") + name);
        const double assimp = at(std::string("BM_AssimpRead/") + name);
        const auto peak = peaks.at(name).bytes;
        const auto in_out = static_cast<double>(peaks.at(name).input_and_output);
        std::printf("%-6s %10.3f %10.3f %8.2fx %12.1f %12.2f %10.1f (%.2fx input+output)\n", name, quelt, assimp,
                    quelt > 0 ? assimp / quelt : 0.0, static_cast<double>(bytes_of(path)) / 1e6 / quelt,
                    static_cast<double>(kTriangles) / 1e6 / quelt, static_cast<double>(peak) / 1e6,
                    static_cast<double>(peak) / in_out);
    }
    const double copy = at("BM_MemcpyFresh");
    std::printf("GLB of %.1f MB: read %.3f s, write %.3f s, memcpy %.3f s: read %.2fx, write %.2fx the copy\n",
                static_cast<double>(bytes_of(inputs().converted)) / 1e6, at("BM_GlbRead"), at("BM_GlbWrite"), copy,
                copy > 0 ? at("BM_GlbRead") / copy : 0.0, copy > 0 ? at("BM_GlbWrite") / copy : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    inputs();
    const auto peaks = measure_peaks();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter.seconds, peaks);
    fs::remove_all(inputs().folder);
    benchmark::Shutdown();
    return 0;
}
