// The occlusion of one vertex: rays over the hemisphere of its normal from a
// fixed low-discrepancy sequence, so that the same scene and settings give
// the same bytes whatever the number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "embree_stage/ao_math.hpp"
#include "embree_stage/ray_scene.hpp"
#include "embree_stage/stop_token.hpp"

namespace quelt_optimizer {

// What a pass leaves for a vertex once the bake is stopping; a stopped pass
// is never part of a result.
inline constexpr uint8_t kStoppedValue = 255;

struct PassSetup {
    uint64_t samples;
    float tfar;
    uint32_t sequence_offset;  // 1 for the main pass, 7 for the detail pass
    bool cosine_weighted;      // main pass; the detail pass is uniform
    int distance_power;        // 2 for the main pass, 3 for the detail pass
};

// cos and sin of the azimuth of sample i; tabulated for the usual ray counts
// so the hot loop does no trigonometry for it, computed on the fly beyond.
class Azimuths {
public:
    explicit Azimuths(uint64_t n);
    void get(uint64_t i, float& c, float& s) const {
        if (i < cos_.size()) {
            c = cos_[static_cast<size_t>(i)];
            s = sin_[static_cast<size_t>(i)];
        } else {
            compute(i, c, s);
        }
    }

private:
    static constexpr uint64_t kMaxTable = 1u << 16;
    static void compute(uint64_t i, float& c, float& s);
    std::vector<float> cos_, sin_;
};

// Whether a surface lies close in front of the vertex along its normal: then
// the normal is taken to point into the model and is turned round.
bool faces_surface(const RayScene& rs, const SceneQuantities& q, const ao::Vec3& p, const ao::Vec3& n);

// Occlusion of one vertex: settle the normal's orientation, build the frame,
// sum over the samples in their order. A stop ends the sum early with
// `kStoppedValue`. `facing`: the vertex's `faces_surface` when already
// known, else -1.
uint8_t occlusion_at(const RayScene& rs, const SceneQuantities& q, const PassSetup& pass, const Azimuths& azimuths,
                     const ao::Vec3& p, const ao::Vec3& n, uint32_t vertex, const StopToken& stop, int facing = -1);

}  // namespace quelt_optimizer
