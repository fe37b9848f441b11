/*
 * Orders a series of occlusion passes and turns their results into Base64 vertex colours inside a
 * JSON answer. A pass first needs a flag from begin; live_pass_job then either runs the full bake
 * or previews from a ray scene, checks that its generation is still current, keeps the maps and
 * answers. live_write_job later writes a file from kept maps at other colour settings. One mutex
 * in LiveAo guards the generation numbers, the running flag, the kept maps and the kept scene. The
 * heavy work runs without that lock, so a result is checked against the generation again at the
 * moment it is stored.
 */
#include "app/commands/live_ao.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/commands/app_state.hpp"

namespace quelt_app {
namespace {

using quelt_optimizer::Json;

// A live pass reports nothing: the page shows its colours, not its progress.
class LivePassProgress final : public quelt_optimizer::ProgressReporter {
public:
    // Holds a reference, so the flag must outlive the pass that reports here.
    explicit LivePassProgress(const std::atomic<bool>& stop) : stop_(stop) {}
    void start_stage(const std::string&, uint64_t) override {}
    void advance(uint64_t) override {}
    void finish_stage() override {}
    void log(const std::string&) override {}
    // Relaxed order is enough because the flag carries no other data with it.
    bool is_cancelled() override { return stop_.load(std::memory_order_relaxed); }
    const std::atomic<bool>* cancel_flag() const override { return &stop_; }

private:
    const std::atomic<bool>& stop_;
};

}  // namespace

// Takes no lock, because the callers already hold the mutex and one thread cannot take a
// std::mutex twice. After a stop at generation 5, the second test refuses 5, while 6 passes both.
bool LiveAo::refused(uint64_t generation) const {
    return (any_ && generation < newest_) || (stopped_up_to_ && generation <= *stopped_up_to_);
}

std::shared_ptr<std::atomic<bool>> LiveAo::begin(uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (refused(generation)) return nullptr;
    any_ = true;
    newest_ = generation;
    // The same generation may begin again, once for each pass of its series, and the earlier pass
    // is told to end then too. The new pass gets a flag of its own: clearing the old one would let
    // the earlier pass run on.
    if (running_) running_->store(true);
    running_ = std::make_shared<std::atomic<bool>>(false);
    return running_;
}

bool LiveAo::current(uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return any_ && generation == newest_ && !refused(generation);
}

void LiveAo::stop() {
    std::lock_guard lock(mutex_);
    if (running_) running_->store(true);
    running_.reset();
    // newest_ and any_ stay as they are, so the numbers below stay refused as well. Before a first
    // pass nothing is recorded, since a stop at 0 would block a first generation of 0.
    if (any_) stopped_up_to_ = newest_;
    kept_.reset();
    // Only this reference goes; a pass that holds the scene pointer can still finish with it.
    scene_.reset();
}

std::string LiveAo::file_stamp(const std::string& path) {
    // Size and modification time alone match a copy made with its time kept
    // (cp -p, rsync -t, an archive unpacked); a new file has a new inode, and
    // a file rewritten in place a new change time, which no tool can set.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

std::shared_ptr<const quelt_optimizer::OcclusionScene> LiveAo::scene_for(const std::string& input) const {
    // Examined before locking, so a slow disk does not hold up begin or stop.
    const std::string stamp = file_stamp(input);
    std::lock_guard lock(mutex_);
    if (!scene_ || scene_->input != input || stamp.empty() || scene_->stamp != stamp) return nullptr;
    return scene_->scene;
}

void LiveAo::keep_scene(uint64_t generation, const std::string& input, const std::string& stamp,
                        std::shared_ptr<const quelt_optimizer::OcclusionScene> scene) {
    std::lock_guard lock(mutex_);
    // A build that ended after its pass was stopped belongs to a model the
    // window may have left: a stop forgot the scene, and it stays forgotten.
    if (stamp.empty() || !any_ || generation != newest_ || refused(generation)) return;
    scene_ = KeptScene{input, stamp, std::move(scene)};
}

void LiveAo::keep(LiveOcclusion found) {
    std::lock_guard lock(mutex_);
    if (!any_ || found.generation != newest_ || refused(found.generation)) return;
    kept_ = std::move(found);
}

std::optional<LiveOcclusion> LiveAo::last() const {
    std::lock_guard lock(mutex_);
    // The copy shares the maps through their shared_ptr, so a later stop or keep does not take
    // them from the caller.
    return kept_;
}

std::optional<LiveOcclusion> LiveAo::kept_for(uint64_t generation, bool write) const {
    std::lock_guard lock(mutex_);
    if (!kept_ || kept_->generation != generation || (write && !kept_->final)) return std::nullopt;
    return kept_;
}

std::string colours_base64(const std::vector<quelt_optimizer::Rgba>& colours) {
    const size_t length = colours.size() * 4;
    // The macro counts the terminating zero: one colour is 4 bytes, or 8 characters with padding,
    // so the text has 9 here and 8 after the resize. No colours give an empty string.
    std::string text(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(colours.data()), length,
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

quelt_optimizer::Result<Json> live_colours_answer(uint64_t generation, const quelt_optimizer::BakedMaps& maps,
                                                  const quelt_optimizer::MapLayout& layout,
                                                  const quelt_optimizer::ColourSettings& colour) {
    auto colours = quelt_optimizer::preview_colours(maps, layout, colour);
    if (!colours) return quelt_optimizer::Error("AO baking failed: " + colours.error().message());
    Json primitives = Json::array();
    uint64_t vertices = 0;
    // Every map's list names the same primitives; AO's may be empty.
    const std::vector<quelt_optimizer::PrimitiveOcclusion>* prims = &maps.ao;
    for (const auto* list : {&maps.ao, &maps.thickness, &maps.curvature}) {
        if (!list->empty()) {
            prims = list;
            break;
        }
    }
    // The index pairs a primitive with its colours, so the shorter list ends the loop. With all
    // three maps empty the answer has no primitives and 0 vertices.
    for (size_t index = 0; index < prims->size() && index < colours->size(); ++index) {
        const quelt_optimizer::PrimitiveOcclusion& prim = (*prims)[index];
        vertices += prim.occlusion.size();
        primitives.push_back({{"mesh", prim.mesh_index},
                              {"primitive", prim.primitive_index},
                              {"colors", colours_base64((*colours)[index])}});
    }
    return Json{{"generation", generation}, {"vertices", vertices}, {"primitives", std::move(primitives)}};
}

quelt_optimizer::Result<Json> live_pass_job(LiveAo& live, const LivePass& pass, const std::atomic<bool>& stop) {
    const auto started = std::chrono::steady_clock::now();
    LivePassProgress progress(stop);
    quelt_optimizer::BakedMaps maps;
    if (pass.output) {
        // The last argument brings back the maps of this bake, so its colours are answered without
        // casting again.
        auto r = bake_job(pass.input, *pass.output, pass.params, progress, {}, nullptr, &maps);
        if (!r) return r.take_error();
    } else {
        // The scene outlives the pass: the next one casts rays at once.
        std::shared_ptr<const quelt_optimizer::OcclusionScene> scene = live.scene_for(pass.input);
        // Placement is the scene's: a switch of it needs the other scene.
        if (scene && scene->placed() != pass.params.ray.place_nodes) scene = nullptr;
        if (!scene) {
            // Stamped before the read: an edit during it is a newer file.
            const std::string stamp = LiveAo::file_stamp(pass.input);
            auto built = occlusion_scene_job(pass.input, progress, pass.params.ray.place_nodes);
            if (!built) return built.take_error();
            scene = *built;
            // Kept before the rays are cast, so a pass superseded while casting still leaves its
            // scene to the next one. If the scene is turned down, the local pointer still serves
            // this pass. There is one slot: a placed scene replaces an unplaced one.
            live.keep_scene(pass.generation, pass.input, stamp, scene);
        }
        auto r = preview_maps_job(*scene, pass.params, progress);
        if (!r) return r.take_error();
        maps = std::move(*r);
    }
    if (!live.current(pass.generation)) return quelt_optimizer::Error(kLiveCancelled);
    // Covers the scene build and the rays, or the whole bake, but not the packing of the colours.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto kept = std::make_shared<const quelt_optimizer::BakedMaps>(std::move(maps));
    // keep tests the generation again under its own lock, as a newer pass may begin after the
    // check above.
    live.keep({pass.generation, pass.input, pass.params, pass.output.has_value(), kept});
    auto colours = live_colours_answer(pass.generation, *kept, pass.params.maps, pass.params.colour);
    if (!colours) return colours.take_error();
    Json answer = std::move(*colours);
    answer["seconds"] = seconds;
    if (pass.output) answer["path"] = path_text(pass.output->path);
    return answer;
}

quelt_optimizer::Result<Json> live_write_job(const LiveOcclusion& kept, const quelt_optimizer::ColourSettings& colour,
                                             const JobOutput& output) {
    // A copy, so the kept pass retains its own settings and can be written again at others.
    // Whether that pass was final is not looked at here; kept_for does that when asked for a
    // write.
    BakeParams params = kept.params;
    params.colour = colour;
    if (auto r = write_bake_job(kept.input, output, *kept.maps, params); !r) return r.take_error();
    auto colours = live_colours_answer(kept.generation, *kept.maps, params.maps, colour);
    if (!colours) return colours.take_error();
    Json answer = std::move(*colours);
    answer["path"] = path_text(output.path);
    return answer;
}

}  // namespace quelt_app
