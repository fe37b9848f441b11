// Lenient reads of glTF JSON members, shared by the stages and the command
// layer: a member that is missing or of the wrong type reads as absent.
#pragma once

#include <cstdint>
#include <optional>

#include "glb/glb.hpp"

namespace quelt_optimizer {

// A JSON number holding a non-negative integer (no fraction or exponent).
inline std::optional<uint64_t> index_value(const Json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
    return std::nullopt;
}

// The member `key` of an object, or null when `object` is no object or lacks it.
inline const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline std::optional<uint64_t> index_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value == nullptr ? std::nullopt : index_value(*value);
}

// buffers[0].byteLength follows the binary chunk, when that entry is an
// object (or null, which becomes one).
inline void set_first_buffer_length(GlbData& glb) {
    auto buffers = glb.json.find("buffers");
    if (buffers != glb.json.end() && buffers->is_array() && !buffers->empty() &&
        ((*buffers)[0].is_object() || (*buffers)[0].is_null())) {
        (*buffers)[0]["byteLength"] = static_cast<uint64_t>(glb.bin.size());
    }
}

}  // namespace quelt_optimizer
