// The occlusion of one vertex: rays over the hemisphere of its normal from a
// fixed low-discrepancy sequence, so that the same scene and settings give
// the same bytes whatever the number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "embree_stage/ao_math.hpp"
#include "embree_stage/area_samples.hpp"
#include "embree_stage/bake_settings.hpp"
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
    AoModel model = AoModel::Falloff;
    // Above 0: adaptive sampling (see `estimate_occlusion`).
    float max_error = 0.0f;
    // Thickness instead of occlusion: rays from just inside the surface
    // over the hemisphere of the inverted normal; a ray that meets the
    // surface at t counts 1 - t / tfar, one that leaves within tfar 0, so a
    // thin place is bright.
    bool thickness = false;
};

// Adaptive sampling looks at its estimate first after this many rays, then
// each time their number doubles: each such prefix of the progressive
// sequence covers the hemisphere evenly.
inline constexpr uint64_t kFirstAdaptiveRound = 32;

// cos and sin of the azimuth of sample i; tabulated for the usual ray counts
// so the hot loop does no trigonometry for it, computed on the fly beyond.
// The fixed sequence's azimuths come from `radical_inverse`, the progressive
// one's (adaptive sampling) from `sobol_second`.
class Azimuths {
public:
    explicit Azimuths(uint64_t n, bool progressive = false);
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
    void compute(uint64_t i, float& c, float& s) const;
    bool progressive_ = false;
    std::vector<float> cos_, sin_;
};

// Whether a surface lies close in front of the vertex along its normal: then
// the normal is taken to point into the model and is turned round.
bool faces_surface(const RayScene& rs, const SceneQuantities& q, const ao::Vec3& p, const ao::Vec3& n);

// Where area samples take a vertex's rays from (area_samples.hpp).
struct Surroundings {
    const VertexFans* fans = nullptr;
    const std::vector<ao::Vec3>* positions = nullptr;
    const std::vector<ao::Vec3>* normals = nullptr;
    const std::vector<uint32_t>* triangles = nullptr;
};

struct VertexEstimate {
    uint8_t value = kStoppedValue;
    uint64_t rays = 0;  // rays cast for it
    // The rays' values summed (a miss counts 1): `value` is this over `rays`
    // truncated to a byte; 16-bit bakes truncate it to their own step.
    float sum = 0.0f;
    template <class T>
    T as() const {
        return ao::quantise_as<T>(sum, rays);
    }
};

// The estimator of one vertex. Every ray's direction comes from a
// low-discrepancy sequence over the hemisphere of the (oriented) normal:
// with a fixed count, stratified in the polar angle over that count; with
// adaptive sampling (`pass.max_error` > 0), progressive (polar angle from
// `radical_inverse`, azimuth from `sobol_second`), so that the rays cast so
// far always cover the hemisphere. Adaptive sampling stops at the first
// round (32 rays, then each doubling) where the standard error of the mean
// of the rays' values, in levels of 255, lies below `max_error` (the
// variance taken with one open and one occluded ray added, so that rays
// that all agree do not end a vertex's sampling at once); the sum
// over the rays cast gives the value as it does for a fixed count. Each
// vertex's rays depend on the vertex alone, so the bytes do not depend on
// the thread count. With `around`, each ray starts from its own point of
// the vertex's fan (further Halton dimensions in bases 3, 5 and 7 choose it)
// around the normal of the triangle there (area_samples.hpp), oriented as the vertex's is.
VertexEstimate estimate_occlusion(const RayScene& rs, const SceneQuantities& q, const PassSetup& pass,
                                  const Azimuths& azimuths, const ao::Vec3& p, const ao::Vec3& n, uint32_t vertex,
                                  const StopToken& stop, int facing = -1, const Surroundings* around = nullptr);

// Occlusion of one vertex: settle the normal's orientation, build the frame,
// sum over the samples in their order. A stop ends the sum early with
// `kStoppedValue`. `facing`: the vertex's `faces_surface` when already
// known, else -1.
uint8_t occlusion_at(const RayScene& rs, const SceneQuantities& q, const PassSetup& pass, const Azimuths& azimuths,
                     const ao::Vec3& p, const ao::Vec3& n, uint32_t vertex, const StopToken& stop, int facing = -1);

}  // namespace quelt_optimizer
