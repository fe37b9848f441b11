// What the meshes use each accessor for, as the encoders need to know it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

enum class AccessorRole {
    kNone,       // not mesh data, or used in ways that disagree: kept as it is
    kPosition,
    kNormal,
    kTangent,
    kColour,
    kTexcoord,
    kOther,      // any other vertex attribute, morph targets included
    kTriangles,  // the indices of triangle lists only
    kIndices,    // indices of any other mode
};

struct AccessorUse {
    AccessorRole role = AccessorRole::kNone;
    uint64_t references = 0;  // everywhere in the document, meshes or not
    std::vector<uint64_t> meshes;  // the meshes whose primitives use it
};

// One entry per accessor of the document.
std::vector<AccessorUse> accessor_uses(const Json& document);

// All components of every element of an accessor as the numbers they stand
// for (see `component_value`), `components` per element; elements the data
// does not back read as zero.
Result<std::vector<float>> read_components(uint64_t index, const Json& document, const std::vector<uint8_t>& bin,
                                           size_t components);

// Components per element of an accessor `type` (SCALAR 1 to VEC4 4, MAT2 4,
// MAT3 9, MAT4 16), 0 for anything else.
size_t type_components(const Json& accessor);

// The nodes that use each mesh, indexed like `meshes`.
std::vector<std::vector<uint64_t>> nodes_of_meshes(const Json& document);

}  // namespace quelt_optimizer
