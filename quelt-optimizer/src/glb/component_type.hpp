// The component types of glTF accessors, by the numbers the format gives
// them, and their sizes. Unscoped, so that a type compares with the number
// read from a document and is written into one as that number.
#pragma once

#include <cstdint>

namespace quelt_optimizer {

enum ComponentType : uint64_t {
    kByte = 5120,
    kUnsignedByte = 5121,
    kShort = 5122,
    kUnsignedShort = 5123,
    kUnsignedInt = 5125,
    kFloat = 5126,
};

// Bytes per component: 1 for the byte types, 2 for the short ones, 4 for
// anything else (readers take an unknown type as four bytes wide).
constexpr uint64_t component_bytes(uint64_t component_type) {
    switch (component_type) {
        case kByte:
        case kUnsignedByte: return 1;
        case kShort:
        case kUnsignedShort: return 2;
        default: return 4;
    }
}

}  // namespace quelt_optimizer
