// Live AO passes through the command layer, as the window asks for them: for
// a model of about 35,000 and one of about 200,000 vertices (wavy height
// fields, so grooves occlude), the time of each pass of a series from the
// coarse one to the chosen quality, how long a running pass takes to stop
// when a newer series begins, and the final pass (which also writes the
// file) against a normal bake of the same settings.
//
//   live_ao_bench [quality=1024] [grid_side...=187 448]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/commands/command_registry.hpp"
#include "glb/glb.hpp"
#include "wavy_grid.hpp"

using quelt_optimizer::GlbData;
using quelt_optimizer::Json;
namespace fs = std::filesystem;

namespace {

class NoEvents : public quelt_app::EventEmitter {
public:
    void emit(const char*, const quelt_app::ProgressEvent&) override {}
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The series the window runs: 16 rays first (8 above 100,000 vertices),
// four times as many each pass, the quality last.
std::vector<uint64_t> series(uint64_t quality, uint64_t vertices) {
    std::vector<uint64_t> rays{std::min<uint64_t>(quality, vertices > 400000 ? 4 : vertices > 100000 ? 8 : 16)};
    while (rays.back() * 4 < quality) rays.push_back(rays.back() * 4);
    if (rays.back() != quality) rays.push_back(quality);
    return rays;
}

void run(int side, uint64_t quality, const fs::path& root) {
    const fs::path model = root / ("grid_" + std::to_string(side) + ".glb");
    if (auto w = quelt_optimizer::write_glb(quelt_bench::wavy_grid_document(quelt_bench::wavy_grid(side)), model.string()); !w) {
        std::fprintf(stderr, "%s\n", w.error().message().c_str());
        std::exit(1);
    }
    quelt_app::AppState state(root / ("tmp_" + std::to_string(side)));
    state.access.allow_file(model);
    NoEvents events;
    quelt_app::CommandRegistry registry(state, events);
    const uint64_t vertices = static_cast<uint64_t>(side) * side;
    Json settings = {{"inputPath", model.string()}, {"aoRadius", 0.05}, {"aoIntensity", 1.0}, {"aoMin", 0.05},
                     {"cavityStrength", 0.0}, {"aoSmooth", false}};
    std::printf("%llu vertices, quality %llu\n", static_cast<unsigned long long>(vertices),
                static_cast<unsigned long long>(quality));

    uint64_t generation = 0;
    for (int repetition = 0; repetition < 3; ++repetition) {
        ++generation;
        const std::vector<uint64_t> rays = series(quality, vertices);
        std::printf("  series %d:", repetition + 1);
        const auto series_start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < rays.size(); ++k) {
            Json args = settings;
            args["generation"] = generation;
            args["aoRays"] = rays[k];
            if (k + 1 == rays.size()) args["final"] = true;
            const auto t0 = std::chrono::steady_clock::now();
            auto answer = registry.call_and_wait("live_ao_pass", args);
            if (!answer.ok) {
                std::fprintf(stderr, "\n%s\n", answer.error.c_str());
                std::exit(1);
            }
            std::printf(" %llu rays %.3f s%s", static_cast<unsigned long long>(rays[k]), seconds_since(t0),
                        k + 1 == rays.size() ? "" : ",");
        }
        std::printf("; whole series %.3f s\n", seconds_since(series_start));
    }

    // A newer series stops the running pass: from the newer call to the
    // older pass's answer. `input` is the model; `after` how long the pass
    // runs before.
    auto stop_running_pass = [&](const fs::path& input, std::chrono::milliseconds after, const char* when) {
        Json args = settings;
        args["inputPath"] = input.string();
        args["generation"] = ++generation;
        args["aoRays"] = quality;
        quelt_app::CommandCall running = registry.call("live_ao_pass", args);
        quelt_app::CommandAnswer answer;
        std::chrono::steady_clock::time_point answered;
        std::thread runner([&] {
            answer = std::get<quelt_app::CommandJob>(running)();
            answered = std::chrono::steady_clock::now();
        });
        std::this_thread::sleep_for(after);
        args["generation"] = ++generation;
        args["aoRays"] = 1;
        const auto stopped_at = std::chrono::steady_clock::now();
        registry.call("live_ao_pass", args);  // begins the newer series; its job is not run
        runner.join();
        std::printf("  a running pass stopped %.1f ms after a newer series began, %s (%s)\n",
                    std::chrono::duration<double, std::milli>(answered - stopped_at).count(), when,
                    answer.ok ? "it had finished" : answer.error.c_str());
    };
    for (int repetition = 0; repetition < 3; ++repetition) {
        stop_running_pass(model, std::chrono::milliseconds(30), "casting rays");
    }
    // The first pass of a model reads it and builds its ray scene before any ray.
    for (int repetition = 0; repetition < 3; ++repetition) {
        const fs::path fresh = root / ("fresh_" + std::to_string(side) + "_" + std::to_string(repetition) + ".glb");
        fs::copy_file(model, fresh, fs::copy_options::overwrite_existing);
        state.access.allow_file(fresh);
        stop_running_pass(fresh, std::chrono::milliseconds(side > 300 ? 20 : 5), "building its scene");
    }

    // The final pass against a normal bake of the same settings.
    double final_best = 1e9, bake_best = 1e9;
    for (int repetition = 0; repetition < 3; ++repetition) {
        Json args = settings;
        args["generation"] = ++generation;
        args["aoRays"] = quality;
        args["final"] = true;
        auto t0 = std::chrono::steady_clock::now();
        if (!registry.call_and_wait("live_ao_pass", args).ok) std::exit(1);
        final_best = std::min(final_best, seconds_since(t0));
        Json bake = settings;
        bake["aoRays"] = quality;
        t0 = std::chrono::steady_clock::now();
        if (!registry.call_and_wait("bake_ao", bake).ok) std::exit(1);
        bake_best = std::min(bake_best, seconds_since(t0));
    }
    std::printf("  final pass %.3f s, normal bake %.3f s (best of 3): %.2fx\n", final_best, bake_best,
                final_best / bake_best);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t quality = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const fs::path root = fs::temp_directory_path() / ("quelt-live-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::vector<int> sides;
    for (int a = 2; a < argc; ++a) sides.push_back(std::atoi(argv[a]));
    if (sides.empty()) sides = {187, 448};  // 34,969 and 200,704 vertices
    for (int side : sides) run(side, quality, root);
    fs::remove_all(root);
    return 0;
}
