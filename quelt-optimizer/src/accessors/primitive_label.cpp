/*
 * Builds the prefix from both indices as given, counted from zero.
 */
#include "accessors/primitive_label.hpp"

namespace quelt_optimizer {

std::string primitive_label(size_t mesh, size_t primitive) {
    return "Mesh " + std::to_string(mesh) + " primitive " + std::to_string(primitive) + ": ";
}

}  // namespace quelt_optimizer
