// What smooth normals buy on a scan without normals: vertices, bake time and
// the spread of AO values among the corners at one position, as imported
// (every triangle its own three vertices, facet normals) and with the
// smoothing at 30 degrees (which welds).
//
// Mesh: a bumpy closed blob written as an OBJ without vn lines, about
// 70,000 triangles by default, read by the OBJ importer like a real file.
//
//   mesh_prep_bench [rays=1024] [rings=132]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "accessors/accessors.hpp"
#include "embree_stage/vertex_ao.hpp"
#include "glb/glb.hpp"
#include "mesh_prep/mesh_prep.hpp"

using namespace quelt_optimizer;

namespace {

class Silent : public ProgressReporter {
public:
    void start_stage(const std::string&, uint64_t) override {}
    void advance(uint64_t) override {}
    void finish_stage() override {}
    void log(const std::string&) override {}
    bool is_cancelled() override { return false; }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A sphere pushed in and out by a few waves: grooves that occlude, curvature
// everywhere, like a scanned stone.
std::string bumpy_blob_obj(int rings) {
    const int segments = 2 * rings;
    std::string obj = "# generated scan-like blob, no normals\n";
    char line[96];
    for (int r = 0; r <= rings; ++r) {
        const double theta = M_PI * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2 * M_PI * s / segments;
            // The bumps fade out towards the poles, where the grid's triangles
            // would otherwise fold them into creases no scan has.
            const double fade = std::sin(theta) * std::sin(theta);
            const double k = 1 + fade * (0.12 * std::sin(5 * theta) * std::cos(7 * phi) + 0.05 * std::sin(13 * theta + 11 * phi));
            double p[3] = {k * std::sin(theta) * std::cos(phi), k * std::cos(theta), k * std::sin(theta) * std::sin(phi)};
            for (double& x : p) x = std::round(x * 1e6) / 1e6 + 0.0;  // no "-0" at the poles
            std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", p[0], p[1], p[2]);
            obj += line;
        }
    }
    auto at = [&](int r, int s) { return r * segments + s % segments + 1; };
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            if (r > 0) {
                std::snprintf(line, sizeof line, "f %d %d %d\n", at(r, s), at(r, s + 1), at(r + 1, s));
                obj += line;
            }
            if (r < rings - 1) {
                std::snprintf(line, sizeof line, "f %d %d %d\n", at(r, s + 1), at(r + 1, s + 1), at(r + 1, s));
                obj += line;
            }
        }
    }
    return obj;
}

struct Spread {
    double median = 0, p90 = 0, worst = 0;
};

// Max minus min of the AO grey level among the vertices at each position.
Spread spread_per_position(const GlbData& glb) {
    const Json& prim = glb.json["meshes"][0]["primitives"][0];
    const auto positions =
        *read_vec3_accessor(prim["attributes"]["POSITION"].get<uint64_t>(), glb.json["accessors"], glb.json, glb.bin);
    const auto colours =
        *read_accessor_raw(prim["attributes"]["COLOR_0"].get<uint64_t>(), glb.json["accessors"], glb.json, glb.bin);
    std::map<std::array<float, 3>, std::pair<int, int>> range;
    for (size_t v = 0; v < positions.size(); ++v) {
        const int grey = colours[4 * v];
        auto [it, added] = range.try_emplace(positions[v], grey, grey);
        it->second.first = std::min(it->second.first, grey);
        it->second.second = std::max(it->second.second, grey);
    }
    std::vector<int> spreads;
    for (const auto& [p, r] : range) spreads.push_back(r.second - r.first);
    std::sort(spreads.begin(), spreads.end());
    return {double(spreads[spreads.size() / 2]), double(spreads[spreads.size() * 9 / 10]), double(spreads.back())};
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t rays = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rings = argc > 2 ? std::atoi(argv[2]) : 132;
    const std::string obj = bumpy_blob_obj(rings);
    std::printf("%-22s %10s %10s %9s %9s %12s %8s %8s %8s\n", "import", "triangles", "vertices", "prep s", "bake s",
                "bake+prep s", "median", "p90", "worst");
    double plain_total = 0;
    for (const bool smooth : {false, true}) {
        auto glb = parse_obj_bytes(reinterpret_cast<const uint8_t*>(obj.data()), obj.size(), "blob.obj");
        if (!glb) {
            std::fprintf(stderr, "import failed: %s\n", glb.error().describe().c_str());
            return 1;
        }
        ImportOptions options;
        if (smooth) options.smooth_normals_degrees = 30.0f;
        const auto t0 = std::chrono::steady_clock::now();
        auto prepared = prepare_meshes(*glb, options);
        const double prep = seconds_since(t0);
        if (!prepared) {
            std::fprintf(stderr, "prepare failed: %s\n", prepared.error().describe().c_str());
            return 1;
        }
        const Json& prim = glb->json["meshes"][0]["primitives"][0];
        const uint64_t vertices = glb->json["accessors"][prim["attributes"]["POSITION"].get<size_t>()]["count"];
        const uint64_t triangles = prim.contains("indices")
                                       ? glb->json["accessors"][prim["indices"].get<size_t>()]["count"].get<uint64_t>() / 3
                                       : vertices / 3;
        Silent silent;
        const auto t1 = std::chrono::steady_clock::now();
        auto baked = run_vertex_ao(*glb, {.rays = rays}, {}, silent);
        const double bake = seconds_since(t1);
        if (!baked) {
            std::fprintf(stderr, "bake failed: %s\n", baked.error().describe().c_str());
            return 1;
        }
        const Spread spread = spread_per_position(*glb);
        std::printf("%-22s %10llu %10llu %9.3f %9.2f %12.2f %8.0f %8.0f %8.0f\n",
                    smooth ? "--smooth-normals" : "as imported", static_cast<unsigned long long>(triangles),
                    static_cast<unsigned long long>(vertices), prep, bake, prep + bake, spread.median, spread.p90,
                    spread.worst);
        if (!smooth) plain_total = bake;
        if (smooth) std::printf("speed-up of the bake with the option: %.2fx\n", plain_total / (prep + bake));
    }
    return 0;
}
