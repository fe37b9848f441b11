// Live AO: while the user moves a bake setting, the page asks for a series of
// passes of the model it shows, coarse first, each answered as per-vertex
// colours instead of a file. The page numbers its series (the generation);
// a pass of an older series than the newest one started stops at once and is
// answered "Cancelled", so no late pass overwrites a newer one.
//
// The occlusion of the last finished pass is kept: a change of intensity or
// of the minimum is shown from it without casting rays and, when that pass
// was the final one (full quality, written as `baked_N.glb`), written again
// from it with the bytes a normal bake would give.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/processing_jobs.hpp"
#include "embree_stage/vertex_ao.hpp"

namespace quelt_app {

// The answer to a pass that was stopped or superseded, and to colours of a
// pass that is not the last: the page takes it as the user's cancellation.
inline constexpr const char* kLiveCancelled = "AO baking failed: Cancelled";

// What the last finished pass found, with what it was found for.
struct LiveOcclusion {
    uint64_t generation = 0;
    std::string input;
    BakeParams params;
    bool final = false;  // a full bake whose file was written
    std::shared_ptr<const quelt_optimizer::BakedMaps> maps;
};

class LiveAo {
public:
    // A pass of `generation` starts: every running pass stops. Null when the
    // generation is older than the newest or was stopped by `stop`; the pass
    // must not run then. The flag turns true when the pass must end.
    std::shared_ptr<std::atomic<bool>> begin(uint64_t generation);

    // Whether a pass of `generation` may still deliver its result.
    bool current(uint64_t generation) const;

    // Stops the running pass, forgets the kept occlusion and refuses every
    // generation up to the newest seen: for Cancel, a bake, a
    // simplification, a new model, the window closing.
    void stop();

    // Keeps a finished pass's occlusion, unless a newer generation began.
    void keep(LiveOcclusion found);

    // The last kept occlusion, if any.
    std::optional<LiveOcclusion> last() const;
    // The kept occlusion if it is that of `generation` and, for a write, of
    // a final pass.
    std::optional<LiveOcclusion> kept_for(uint64_t generation, bool write) const;

    // The ray scene kept for `input`, or null when there is none or the file
    // changed since (see `file_stamp`).
    std::shared_ptr<const quelt_optimizer::OcclusionScene> scene_for(const std::string& input) const;
    // Keeps one scene, the last model's, under the stamp the file had
    // before it was read for it (`file_stamp`), if the pass of `generation`
    // that built it is still the newest and was not stopped; `stop` lets it go.
    void keep_scene(uint64_t generation, const std::string& input, const std::string& stamp,
                    std::shared_ptr<const quelt_optimizer::OcclusionScene> scene);

    // What tells one version of a file from another (device, inode, size,
    // modification and change time); empty when the file cannot be examined.
    static std::string file_stamp(const std::string& path);

private:
    bool refused(uint64_t generation) const;  // with the lock held

    mutable std::mutex mutex_;
    bool any_ = false;  // whether a generation began (0 is a valid first one)
    uint64_t newest_ = 0;
    std::optional<uint64_t> stopped_up_to_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::optional<LiveOcclusion> kept_;
    struct KeptScene {
        std::string input;
        std::string stamp;
        std::shared_ptr<const quelt_optimizer::OcclusionScene> scene;
    };
    std::optional<KeptScene> scene_;
};

// Colours as the page takes them: the RGBA bytes of every vertex, in Base64.
std::string colours_base64(const std::vector<quelt_optimizer::Rgba>& colours);

// {generation, vertices, primitives: [{mesh, primitive, colors}]}: the colours
// of every baked primitive as the layout gives them
// (`quelt_optimizer::preview_colours`) at the given colour settings.
quelt_optimizer::Result<quelt_optimizer::Json> live_colours_answer(uint64_t generation,
                                                                   const quelt_optimizer::BakedMaps& maps,
                                                                   const quelt_optimizer::MapLayout& layout,
                                                                   const quelt_optimizer::ColourSettings& colour);

// One pass of a series that `LiveAo::begin` let start; `stop` is the flag it
// gave. Without `output`, a preview: nothing is written, the model's ray
// scene is kept for the next pass and the detail pass casts a quarter of the
// rays. With it, the final pass: `bake_job` itself. Answers the colours and
// `seconds` (and the final pass's `path`), or kLiveCancelled when a newer
// series began meanwhile; the occlusion found is kept.
struct LivePass {
    uint64_t generation = 0;
    std::string input;
    BakeParams params;
    std::optional<JobOutput> output;
};
quelt_optimizer::Result<quelt_optimizer::Json> live_pass_job(LiveAo& live, const LivePass& pass,
                                                             const std::atomic<bool>& stop);

// Writes the bake of a kept final pass at new colour settings: the bytes a
// bake with them writes, no ray cast. Answers the colours and the `path`.
quelt_optimizer::Result<quelt_optimizer::Json> live_write_job(const LiveOcclusion& kept,
                                                              const quelt_optimizer::ColourSettings& colour,
                                                              const JobOutput& output);

}  // namespace quelt_app
