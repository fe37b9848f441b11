/*
 * Turns glTF accessor records into element bytes, float triples or 32-bit index lists.
 * read_accessor_raw does all the addressing: it joins accessor and buffer view, limits the size
 * and copies from the binary chunk into a zeroed buffer. read_vec3_accessor and read_indices call
 * it and then decode its result by component type, so neither touches the chunk itself. Failures
 * come back as error Results and are passed up unchanged.
 */
#include "accessors/accessors.hpp"

#include "glb/json_members.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace quelt_optimizer {
namespace {

// A type that is absent or not a string becomes SCALAR, so the accessor counts as one component
// per element.
std::string type_member(const Json& accessor) {
    if (accessor.is_object()) {
        auto it = accessor.find("type");
        if (it != accessor.end() && it->is_string()) return it->get<std::string>();
    }
    return "SCALAR";
}

// The pointer refers into the caller's array and is valid only as long as that array is. The array
// test comes first because an object also has a size.
Result<const Json*> accessor_at(uint64_t index, const Json& accessors) {
    if (!accessors.is_array() || index >= accessors.size()) {
        return Error("Accessor " + std::to_string(index) + " does not exist");
    }
    return &accessors[static_cast<size_t>(index)];
}

// Copying through memcpy allows any alignment, which matters because strides and offsets come from
// the document.
uint32_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

float component_value(const uint8_t* p, uint64_t component_type, bool normalized) {
    switch (component_type) {
        case kByte: {
            const auto v = static_cast<int8_t>(*p);
            // Dividing by 127 takes -128 to about -1.008, hence the clamp to -1.
            return normalized ? std::max(static_cast<float>(v) / 127.0f, -1.0f) : static_cast<float>(v);
        }
        case kUnsignedByte: return normalized ? static_cast<float>(*p) / 255.0f : static_cast<float>(*p);
        case kShort: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? std::max(static_cast<float>(v) / 32767.0f, -1.0f) : static_cast<float>(v);
        }
        case kUnsignedShort: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? static_cast<float>(v) / 65535.0f : static_cast<float>(v);
        }
        case kUnsignedInt: {
            const uint32_t v = load_u32(p);
            // A float cannot hold every 32-bit integer exactly, so the division runs in double and
            // is rounded once at the end.
            return normalized ? static_cast<float>(static_cast<double>(v) / 4294967295.0) : static_cast<float>(v);
        }
        default: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

uint64_t component_size(const std::string& type, uint64_t component_type) {
    const uint64_t size = component_bytes(component_type);
    // Names match case-sensitively; one that matches nothing keeps a single component.
    uint64_t components = 1;
    if (type == "VEC2") components = 2;
    else if (type == "VEC3") components = 3;
    else if (type == "VEC4" || type == "MAT2") components = 4;
    else if (type == "MAT3") components = 9;
    else if (type == "MAT4") components = 16;
    return size * components;
}

Result<std::vector<uint8_t>> read_accessor_raw(uint64_t index, const Json& accessors, const Json& root,
                                               const std::vector<uint8_t>& bin) {
    auto found = accessor_at(index, accessors);
    if (!found) return found.take_error();
    const Json& accessor = **found;

    auto view_index = index_member(accessor, "bufferView");
    if (!view_index) return Error("Missing bufferView");
    const uint64_t accessor_offset = index_member(accessor, "byteOffset").value_or(0);
    auto count = index_member(accessor, "count");
    if (!count) return Error("Missing count");
    const uint64_t component_type = index_member(accessor, "componentType").value_or(kFloat);
    const std::string type = type_member(accessor);

    // A view index out of range falls back to this empty object, so the lookups below give offset
    // 0 and a tightly packed stride. It is static so that the pointer stays valid without a copy.
    static const Json kEmptyView = Json::object();
    const Json* view = &kEmptyView;
    if (root.is_object()) {
        auto views = root.find("bufferViews");
        if (views != root.end() && views->is_array() && *view_index < views->size()) {
            view = &(*views)[static_cast<size_t>(*view_index)];
        }
    }
    const uint64_t view_offset = index_member(*view, "byteOffset").value_or(0);
    const uint64_t element_size = index_member(*view, "byteStride").value_or(component_size(type, component_type));

    // The output is zero-filled past the chunk; refuse a count the chunk
    // cannot remotely back rather than allocate what the file never paid for.
    const uint64_t n = *count;
    // Dividing the limit instead of multiplying the count keeps the test free of overflow, and it
    // also proves that n * element_size below cannot wrap. With a 48-byte chunk and 64-byte
    // elements the highest accepted count is 67108912 / 64 = 1048576.
    if (element_size != 0 && n > (bin.size() + kMaxAccessorBytesBeyondChunk) / element_size) {
        return Error("Accessor " + std::to_string(index) + " is too large: " + std::to_string(n) + " elements of " +
                     std::to_string(element_size) + " bytes");
    }
    std::vector<uint8_t> out;
    // A size under the limit can still exceed the memory at hand; that becomes an ordinary error
    // too.
    try {
        out.assign(static_cast<size_t>(n * element_size), 0);
    } catch (const std::bad_alloc&) {
        return Error("Accessor " + std::to_string(index) + " cannot be allocated");
    }
    // A zero stride gives no bytes whatever the count, and leaving here keeps the divisions below
    // from dividing by zero.
    if (element_size == 0) return out;

    // Start of element i: view offset + accessor offset + i x size; all three
    // can be huge, so every comparison avoids overflow.
    const uint64_t chunk = bin.size();
    // An offset past the chunk is no error: the caller gets the full-length buffer of zeros.
    if (view_offset > chunk || accessor_offset > chunk - view_offset) return out;
    const uint64_t base = view_offset + accessor_offset;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t room = chunk - base;
        // Bounding i by the remaining room first keeps start within the chunk, so chunk - start
        // below cannot wrap.
        if (i > room / element_size) break;
        const uint64_t start = base + i * element_size;
        // An element that fits only in part is not copied at all and stays zero. With base 36, a
        // 48-byte chunk and 12-byte elements, element 0 is copied, while element 1 starts at 48
        // with no room left.
        if (element_size > chunk - start) break;  // later elements start even further out
        std::memcpy(out.data() + i * element_size, bin.data() + start, static_cast<size_t>(element_size));
    }
    return out;
}

Result<std::vector<std::array<float, 3>>> read_vec3_accessor(uint64_t index, const Json& accessors, const Json& root,
                                                             const std::vector<uint8_t>& bin) {
    auto found = accessor_at(index, accessors);
    if (!found) return found.take_error();
    auto count = index_member(**found, "count");
    if (!count) return Error("Missing count");
    const uint64_t component_type = index_member(**found, "componentType").value_or(kFloat);
    const Json* normalized_member = member(**found, "normalized");
    // Only a JSON true switches normalization on; a number or string counts as false.
    const bool normalized = normalized_member != nullptr && normalized_member->is_boolean() && normalized_member->get<bool>();
    auto raw = read_accessor_raw(index, accessors, root, bin);
    if (!raw) return raw.take_error();

    std::vector<std::array<float, 3>> out;
    // Empty data (count 0, or a zero stride) holds no vector, however large
    // the count claims to be.
    if (*count == 0 || raw->empty()) return out;
    // The raw size is count times the element size, so this division is exact and recovers the
    // stride without looking up the view again: 48 bytes for 2 elements gives 24.
    const size_t stride = static_cast<size_t>(raw->size() / *count);
    const size_t width = static_cast<size_t>(component_bytes(component_type));
    out.reserve(std::min<size_t>(static_cast<size_t>(*count), raw->size() / (3 * width)));
    for (uint64_t i = 0; i < *count; ++i) {
        const size_t offset = static_cast<size_t>(i) * stride;
        // Offsets only grow, so the first element too short ends the list.
        if (offset + 3 * width > raw->size()) break;
        std::array<float, 3> v;
        if (component_type == kFloat) {
            // Floats need no conversion, so all three are copied at once and the normalized flag
            // has no effect on them.
            std::memcpy(v.data(), raw->data() + offset, 12);
        } else {
            for (size_t k = 0; k < 3; ++k) v[k] = component_value(raw->data() + offset + k * width, component_type, normalized);
        }
        out.push_back(v);
    }
    return out;
}

Result<std::vector<uint32_t>> read_indices(uint64_t index, const Json& accessors, const Json& root,
                                           const std::vector<uint8_t>& bin) {
    auto found = accessor_at(index, accessors);
    if (!found) return found.take_error();
    // read_accessor_raw defaults to kFloat instead, but both types are four bytes wide, so the
    // sizes agree.
    const uint64_t component_type = index_member(**found, "componentType").value_or(kUnsignedInt);
    auto raw = read_accessor_raw(index, accessors, root, bin);
    if (!raw) return raw.take_error();

    std::vector<uint32_t> out;
    const uint8_t* p = raw->data();
    const size_t size = raw->size();
    if (component_type == kUnsignedInt) {
        out.resize(size / 4);
        for (size_t i = 0; i < out.size(); ++i) out[i] = load_u32(p + 4 * i);
    } else if (component_type == kUnsignedShort) {
        out.resize(size / 2);
        // The low byte comes first: bytes 0, 1 give 256.
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint32_t>(p[2 * i]) | static_cast<uint32_t>(p[2 * i + 1]) << 8;
    } else if (component_type == kUnsignedByte) {
        out.assign(p, p + size);
    }
    return out;
}

}  // namespace quelt_optimizer
