// The settings of a bake in two groups: what the rays do, and how the
// occlusion they found becomes colours. Grouped, so that a caller cannot
// swap a radius for an intensity without the compiler noticing, and so that
// the defaults of every front end come from one place.
#pragma once

#include <cstdint>

namespace quelt_optimizer {

// The number of normal-aware softening passes that the front ends' "smooth"
// switch asks for.
inline constexpr uint64_t kSofteningPasses = 24;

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
};

struct ColourSettings {
    // How strongly occlusion darkens.
    float intensity = 1.0f;
    // The lower bound of the brightness factor.
    float minimum = 0.05f;
};

}  // namespace quelt_optimizer
