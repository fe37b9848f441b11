// The stage's status lines, in one place so their exact wording is visible.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace quelt_optimizer::simplify_log {

inline std::string primitive(uint64_t number, uint64_t total, uint64_t triangles, uint64_t vertices) {
    return "Simplifying primitive " + std::to_string(number) + "/" + std::to_string(total) + "  (" +
           std::to_string(triangles) + " triangles, " + std::to_string(vertices) + " vertices)...";
}

inline std::string welded(uint64_t vertices, uint64_t unique) {
    return "  Welded: " + std::to_string(vertices) + " -> " + std::to_string(unique) + " unique vertices";
}

// The kept share as a whole percentage, rounded to nearest.
inline std::string triangles(uint64_t before, uint64_t after) {
    char percent[64];
    std::snprintf(percent, sizeof percent, "%.0f", static_cast<double>(after) / static_cast<double>(before) * 100.0);
    return "  " + std::to_string(before) + " -> " + std::to_string(after) + " triangles (" + percent + "%)";
}

inline std::string complete(uint64_t before, uint64_t after) {
    return "Simplification complete: " + std::to_string(before) + " -> " + std::to_string(after) + " triangles";
}

}  // namespace quelt_optimizer::simplify_log
