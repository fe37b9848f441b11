// The settings of a bake in two groups: what the rays do, and how the
// occlusion they found becomes colours. Grouped, so that a caller cannot
// swap a radius for an intensity without the compiler noticing, and so that
// the defaults of every front end come from one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt_optimizer {

// The number of normal-aware softening passes that the front ends' "smooth"
// switch asks for.
inline constexpr uint64_t kSofteningPasses = 24;

// What a ray that meets a surface within the radius counts for. `Falloff`
// weighs the hit by its squared distance as a fraction of the radius (near
// surfaces occlude more); `Classic` counts any hit as fully occluded, as
// renderers and 3D suites define ambient occlusion: it takes the normal as
// given (never turned away from a surface close in front) and keeps each
// point's own value (no smoothing across vertices in the main pass).
enum class AoModel { Falloff, Classic };

// "falloff" or "classic", as every front end spells them.
inline std::optional<AoModel> ao_model_named(std::string_view name) {
    if (name == "falloff") return AoModel::Falloff;
    if (name == "classic") return AoModel::Classic;
    return std::nullopt;
}

// The largest `max_error` the front ends take, in levels of 255.
inline constexpr float kMaxAdaptiveError = 64.0f;

struct RaySettings {
    // Main-pass rays per vertex; 0 leaves every vertex fully open.
    uint64_t rays = 1024;
    // Normal-aware softening passes over the combined occlusion.
    uint64_t softening_passes = 0;
    // Main-pass ray length as a fraction of the scene's diagonal.
    float radius = 0.05f;
    // Weight of the short-range detail pass; 0 or less (or NaN) skips it.
    float cavity = 0.0f;
    // A horizontal floor at the lowest point joins the rays (never the
    // output): faces near it darken, faces lying on it are fully occluded
    // from below.
    bool ground = false;
    // Rays of the detail pass; 0 for its own count (a quarter of `rays`, at
    // least 64). Previews with few rays keep the detail pass in proportion.
    uint64_t detail_rays = 0;

    // The options below are off by default; off, a bake gives the bytes it
    // always gave.

    // Each primitive placed by its nodes' world transforms (node_placement.hpp)
    // before the rays are cast; a mesh used by several nodes gets the mean of
    // its instances. Part of the scene: `OcclusionScene::build` takes it.
    bool place_nodes = false;
    // Every corner at one position gets one value: rays from the position
    // around the area-weighted normal of its corners, filters over the
    // positions' adjacency, across primitives (shared_positions.hpp).
    bool seamless = false;
    // Each vertex samples its surroundings instead of its own point, and the
    // filters weigh neighbours by distance instead of by hops (area_samples.hpp).
    bool area_samples = false;
    // Adaptive sampling when above 0: rays in rounds of a progressive
    // sequence until the standard error of the vertex's estimate falls below
    // this many levels of 255; `rays` stays the ceiling.
    float max_error = 0.0f;
    AoModel model = AoModel::Falloff;
    // Bits per value: 8, or 16 for values that keep the estimator's
    // precision through the filters and the combination
    // (`PrimitiveOcclusion::fine`, besides the bytes).
    int precision = 8;
};

struct ColourSettings {
    // How strongly occlusion darkens.
    float intensity = 1.0f;
    // The lower bound of the brightness factor.
    float minimum = 0.05f;
};

}  // namespace quelt_optimizer
