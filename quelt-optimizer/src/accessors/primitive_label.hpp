// How messages name a primitive: "Mesh 2 primitive 0: ", the prefix of every
// failure that one primitive causes, on every route.
#pragma once

#include <cstddef>
#include <string>

namespace quelt_optimizer {

std::string primitive_label(size_t mesh, size_t primitive);

}  // namespace quelt_optimizer
