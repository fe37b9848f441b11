// Bounds of the bake's numbers for the front ends that take them from
// scripts and shells (the command line, the Python module): the panel's
// ranges, widened where a pipeline may reasonably go further (the panel's
// radius is 0.01 to 0.5 and its intensity 0.5 to 3). Beyond 65,536 rays a
// vertex takes long enough that a bake stops being something to wait for.
#pragma once

#include <cstdint>

namespace quelt_app {

inline constexpr uint64_t kMaxRays = 65536;
inline constexpr double kMinRadius = 0.001;
inline constexpr double kMaxRadius = 1.0;
inline constexpr double kMaxIntensity = 10.0;

}  // namespace quelt_app
