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

// What the last finished pass found, with what it was found for.
struct LiveOcclusion {
    uint64_t generation = 0;
    std::string input;
    BakeParams params;
    bool final = false;  // a full bake whose file was written
    std::shared_ptr<const std::vector<quelt_optimizer::PrimitiveOcclusion>> occlusion;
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

}  // namespace quelt_app
