// How much of the bake is ray casting: the bake's rays per second against a
// bare loop that casts the same number of rtcIntersect1 rays at the same
// scene with nothing around it, on 1 and on 2 threads.
//
// Mesh: a wavy height field of about 250,000 vertices (so grooves occlude),
// indexed, normals from the surface. The bake casts vertices x (1 + rays)
// rays (one orientation test plus the samples) in its main pass.
//
// The default ray count is the application's: at lower counts the scene
// build, which the bare loop does not time, weighs more (about 8% at 64 rays).
//
//   bake_bench [rays=1024] [grid_side=500]
//
// With "cancel" first, it measures instead how long a bake takes to stop
// once the user cancels it, at the command line's highest ray count: the
// flag is set a while into the main pass, and the clock runs until
// run_vertex_ao returns.
//
//   bake_bench cancel [rays=65536] [grid_side=500]
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "embree_stage/ao_math.hpp"
#include "embree_stage/embree_compat.hpp"
#include "embree_stage/vertex_ao.hpp"
#include "glb/glb.hpp"
#include "wavy_grid.hpp"

using namespace quelt_optimizer;

namespace {

using quelt_bench::wavy_grid;
using Mesh = quelt_bench::WavyGrid;

class Silent : public ProgressReporter {
public:
    void start_stage(const std::string&, uint64_t) override {}
    void advance(uint64_t) override {}
    void finish_stage() override {}
    void log(const std::string&) override {}
    bool is_cancelled() override { return false; }
};

// Cancels like the application's reporter: a flag that the stage may watch.
class Cancellable : public Silent {
public:
    bool is_cancelled() override { return flag.load(); }
    const std::atomic<bool>* cancel_flag() const override { return &flag; }
    std::atomic<bool> flag{false};
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The bare loop: the same scene and the very rays the bake casts (the
// orientation test and the cosine-weighted samples of the same sequence),
// with nothing around the rtcIntersect1 calls: no progress, no error checks,
// no smoothing, and the scene built before the clock starts.
double bare_rays_per_second(const Mesh& m, uint64_t rays_per_vertex, float radius) {
    embree::Device device(rtcNewDevice(nullptr));
    embree::Geometry geometry(rtcNewGeometry(device.get(), RTC_GEOMETRY_TYPE_TRIANGLE));
    const size_t v = m.positions.size() / 3;
    auto* vb = static_cast<float*>(rtcSetNewGeometryBuffer(geometry.get(), RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, v));
    std::memcpy(vb, m.positions.data(), m.positions.size() * 4);
    auto* ib = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(geometry.get(), RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, m.indices.size() / 3));
    std::memcpy(ib, m.indices.data(), m.indices.size() * 4);
    rtcCommitGeometry(geometry.get());
    embree::Scene scene(rtcNewScene(device.get()));
    rtcAttachGeometry(scene.get(), geometry.get());
    rtcCommitScene(scene.get());

    // Scene quantities as the bake computes them.
    float lo[3] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f}, hi[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    for (size_t k = 0; k < v; ++k) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::fmin(lo[a], m.positions[3 * k + a]);
            hi[a] = std::fmax(hi[a], m.positions[3 * k + a]);
        }
    }
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const float diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float eps = diagonal * 0.0001f, tfar = radius * diagonal;
    std::vector<float> cos_phi(rays_per_vertex), sin_phi(rays_per_vertex);
    for (uint64_t i = 0; i < rays_per_vertex; ++i) {
        const float phi = ao::kTwoPi * ao::radical_inverse(static_cast<uint32_t>(i));
        cos_phi[i] = std::cos(phi);
        sin_phi[i] = std::sin(phi);
    }
    auto cast = [&](const ao::Vec3& o, const ao::Vec3& d, float length) {
        RTCRayHit rh{};
        rh.ray.org_x = o[0];
        rh.ray.org_y = o[1];
        rh.ray.org_z = o[2];
        rh.ray.dir_x = d[0];
        rh.ray.dir_y = d[1];
        rh.ray.dir_z = d[2];
        rh.ray.tfar = length;
        rh.ray.mask = 0xFFFFFFFFu;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        embree::intersect1(scene.get(), rh);
        return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    };

    std::atomic<uint64_t> hits{0};
    const auto t0 = std::chrono::steady_clock::now();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, v), [&](const tbb::blocked_range<size_t>& r) {
        uint64_t local = 0;
        for (size_t k = r.begin(); k != r.end(); ++k) {
            const ao::Vec3 p{m.positions[3 * k], m.positions[3 * k + 1], m.positions[3 * k + 2]};
            const ao::Vec3 n{m.normals[3 * k], m.normals[3 * k + 1], m.normals[3 * k + 2]};
            const bool flip = cast(ao::add(p, ao::scale(n, eps)), n, 50 * eps);
            const ao::Vec3 n2 = flip ? ao::Vec3{-n[0], -n[1], -n[2]} : n;
            const ao::Frame f = ao::make_frame(n, n2);
            const ao::Vec3 o = ao::add(p, ao::scale(n2, eps));
            const float shift = ao::radical_inverse(static_cast<uint32_t>(k) + 1);
            for (uint64_t i = 0; i < rays_per_vertex; ++i) {
                float ct, st;
                ao::cosine_polar(ao::sample_u(i, rays_per_vertex, shift), ct, st);
                local += cast(o, ao::sample_direction(f, ct, st, cos_phi[i], sin_phi[i]), tfar);
            }
        }
        hits += local;
    });
    const double t = seconds_since(t0);
    std::fprintf(stderr, "  (bare loop: %.1f%% of rays hit)\n", 100.0 * static_cast<double>(hits) / static_cast<double>(v * (rays_per_vertex + 1)));
    return static_cast<double>(v * (rays_per_vertex + 1)) / t;
}

}  // namespace

int cancel_latency(int argc, char** argv) {
    const uint64_t rays = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 65536;
    const int side = argc > 3 ? std::atoi(argv[3]) : 500;
    const Mesh mesh = wavy_grid(side);
    std::printf("mesh: %zu vertices, %llu rays per vertex; cancel a while into the main pass\n", mesh.positions.size() / 3,
                static_cast<unsigned long long>(rays));
    std::printf("%-12s %12s\n", "cancel at", "latency");
    double worst = 0;
    for (double at : {1.0, 1.5, 2.0, 2.5, 3.0}) {
        GlbData glb = quelt_bench::wavy_grid_document(mesh);
        Cancellable progress;
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point cancelled_at;
        std::thread canceller([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(at);
            while (!done.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancelled_at = std::chrono::steady_clock::now();
            progress.flag.store(true);
        });
        auto baked = run_vertex_ao(glb, {.rays = rays}, {}, progress);
        const auto returned = std::chrono::steady_clock::now();
        done.store(true);
        canceller.join();
        if (baked || baked.error().message() != "Cancelled") {
            std::fprintf(stderr, "the bake ended before it was cancelled; use more rays or a larger grid\n");
            return 1;
        }
        const double latency = std::chrono::duration<double>(returned - cancelled_at).count();
        worst = std::max(worst, latency);
        std::printf("%-12.1f %10.1f ms\n", at, latency * 1000);
    }
    std::printf("worst: %.1f ms\n", worst * 1000);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "cancel") == 0) return cancel_latency(argc, argv);
    const uint64_t rays = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int side = argc > 2 ? std::atoi(argv[2]) : 500;
    const Mesh mesh = wavy_grid(side);
    const size_t vertices = mesh.positions.size() / 3;
    std::printf("mesh: %zu vertices, %zu triangles, %llu rays per vertex\n", vertices, mesh.indices.size() / 3,
                static_cast<unsigned long long>(rays));
    std::printf("%-8s %16s %16s %8s\n", "threads", "bake rays/s", "bare rays/s", "ratio");
    double bake_rates[2] = {0, 0}, bare_rates[2] = {0, 0};
    for (int threads : {1, 2}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
        GlbData glb = quelt_bench::wavy_grid_document(mesh);
        Silent silent;
        const auto t0 = std::chrono::steady_clock::now();
        auto baked = run_vertex_ao(glb, {.rays = rays}, {}, silent);
        const double bake_time = seconds_since(t0);
        if (!baked) {
            std::fprintf(stderr, "bake failed: %s\n", baked.error().message().c_str());
            return 1;
        }
        const double bake_rate = static_cast<double>(vertices * (rays + 1)) / bake_time;
        const double bare_rate = bare_rays_per_second(mesh, rays, 0.05f);
        std::printf("%-8d %16.0f %16.0f %8.3f\n", threads, bake_rate, bare_rate, bake_rate / bare_rate);
        bake_rates[threads - 1] = bake_rate;
        bare_rates[threads - 1] = bare_rate;
    }
    std::printf("2 threads over 1: bake %.2fx, bare loop %.2fx\n", bake_rates[1] / bake_rates[0], bare_rates[1] / bare_rates[0]);
    return 0;
}
