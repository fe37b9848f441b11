// Fuzz target for the accessor readers.
//
// An even first byte: the rest is a GLB file, and its accessors are read.
// An odd first byte: the rest describes a document directly (see
// `build_document`), so that every member the readers look at takes boundary
// values, wrong JSON kinds or goes missing within a few mutations, without
// the fuzzer first having to discover JSON syntax.
//
// Every accessor index is read with all three readers (reads over a megabyte
// with the raw reader only), plus the index one past the end and the largest
// index; `component_size` sees every accessor's type and component type.
// Results must agree with each other and with the documented limits; a
// disagreement aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "accessors/accessors.hpp"
#include "glb/glb.hpp"

using namespace quelt_optimizer;

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "accessor_fuzz: %s\n", what.c_str());
    std::abort();
}

[[noreturn]] void fail(const char* what, uint64_t index) { fail("accessor " + std::to_string(index) + ": " + what); }

// Reads the document description front to back; the binary chunk is taken
// from the back, so that mutating the description does not shift the chunk.
class ByteSource {
public:
    ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return begin_ < size_ ? data_[begin_++] : 0; }
    uint64_t little_endian(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t{byte()} << (8 * i);
        return v;
    }
    std::vector<uint8_t> take_back(size_t n) {
        n = std::min(n, size_ - begin_);
        size_ -= n;
        return std::vector<uint8_t>(data_ + size_, data_ + size_ + n);
    }

private:
    const uint8_t* data_;
    size_t begin_ = 0;
    size_t size_;
};

// An integer-ish member: absent, small, wide, at a boundary, or of a kind the
// readers must treat as absent (negative, float, string). Small values are the
// most likely: a count near the readers' limit costs tens of megabytes of zero
// fill, so such inputs run slowly and are kept rarer.
std::optional<Json> integer_value(ByteSource& in, size_t chunk) {
    switch (in.byte() % 16) {
        case 0: return std::nullopt;
        case 1:
        case 2: return Json(uint64_t{in.byte()} % 8);
        case 3:
        case 4: return Json(uint64_t{in.byte()});
        case 5: return Json(in.little_endian(2));
        case 6: return Json(in.little_endian(4));
        case 7: return Json(in.little_endian(8));
        case 8: return Json(-1 - int64_t{in.byte()});
        case 9: return Json(static_cast<double>(in.byte()));
        case 10: return Json(std::to_string(in.byte()));
        case 11: return Json(int64_t{in.byte()});  // signed kind, non-negative value
        case 12: {
            // Around the largest count the readers accept for some element size.
            const uint64_t divisor = 1 + in.byte() % 64;
            const uint64_t limit = (chunk + kMaxAccessorBytesBeyondChunk) / divisor;
            return Json(limit + in.byte() % 3 - 1);
        }
        case 13: {
            static constexpr uint64_t kEdges[] = {0, 1, 0xFFFFFFFFu, 0x100000000u, UINT64_MAX, UINT64_MAX / 2 + 1,
                                                  kMaxAccessorBytesBeyondChunk};
            return Json(kEdges[in.byte() % std::size(kEdges)]);
        }
        default: {
            // At, just before and just past the chunk end.
            const uint8_t pick = in.byte();
            return Json(uint64_t{chunk} + pick % 4 - std::min<uint64_t>(chunk, pick / 4 % 4));
        }
    }
}

std::optional<Json> component_type_value(ByteSource& in, size_t chunk) {
    static constexpr uint64_t kTypes[] = {5120, 5121, 5122, 5123, 5124, 5125, 5126, 0};
    const uint8_t pick = in.byte();
    if (pick < 192) return Json(kTypes[pick % std::size(kTypes)]);
    return integer_value(in, chunk);
}

std::optional<Json> type_value(ByteSource& in) {
    static const char* const kNames[] = {"SCALAR", "VEC2", "VEC3", "VEC4", "MAT2", "MAT3", "MAT4", "", "vec3", "VEC"};
    const uint8_t pick = in.byte();
    if (pick < 200) return Json(kNames[pick % std::size(kNames)]);
    if (pick < 220) return std::nullopt;
    if (pick < 240) return Json(pick);
    if (pick < 250) {
        std::string name;  // raw bytes, not necessarily UTF-8
        for (int i = pick % 6; i > 0; --i) name.push_back(static_cast<char>(in.byte()));
        return Json(std::move(name));
    }
    return Json::array();
}

void set_member(Json& object, const char* key, std::optional<Json> value) {
    if (value) object[key] = std::move(*value);
}

// Layout: flags, bin length (2 bytes), view count, views, accessor count,
// accessors; the binary chunk is the last `bin length` bytes.
GlbData build_document(ByteSource& in) {
    GlbData glb;
    const uint8_t flags = in.byte();
    glb.bin = in.take_back(static_cast<size_t>(in.little_endian(2)));
    const size_t chunk = glb.bin.size();

    Json views = Json::array();
    const int view_count = in.byte() % 5;
    for (int i = 0; i < view_count; ++i) {
        Json view = Json::object();
        set_member(view, "byteOffset", integer_value(in, chunk));
        set_member(view, "byteStride", integer_value(in, chunk));
        views.push_back((flags & 0x08) && i == 0 ? Json("not a view") : std::move(view));
    }
    Json accessors = Json::array();
    const int accessor_count = in.byte() % 9;
    for (int i = 0; i < accessor_count; ++i) {
        Json accessor = Json::object();
        set_member(accessor, "bufferView", integer_value(in, chunk));
        set_member(accessor, "byteOffset", integer_value(in, chunk));
        set_member(accessor, "count", integer_value(in, chunk));
        set_member(accessor, "componentType", component_type_value(in, chunk));
        set_member(accessor, "type", type_value(in));
        accessors.push_back((flags & 0x10) && i == 0 ? Json(nullptr) : std::move(accessor));
    }

    glb.json = Json::object();
    glb.json["bufferViews"] = (flags & 0x01) ? Json::object() : std::move(views);
    glb.json["accessors"] = (flags & 0x02) ? Json(7) : std::move(accessors);
    if (flags & 0x04) glb.json = Json::array({glb.json});  // readers get a root that is not an object
    return glb;
}

// The document's own `count` as the readers interpret it, if they accept it.
std::optional<uint64_t> declared_count(const Json& accessor) {
    if (!accessor.is_object()) return std::nullopt;
    auto it = accessor.find("count");
    if (it == accessor.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
}

void check_component_size(const Json& accessor) {
    if (!accessor.is_object()) return;
    auto type = accessor.find("type");
    auto component = accessor.find("componentType");
    if (type == accessor.end() || !type->is_string() || component == accessor.end() ||
        !component->is_number_unsigned()) {
        return;
    }
    const uint64_t size = component_size(type->get<std::string>(), component->get<uint64_t>());
    static constexpr uint64_t kSizes[] = {1, 2, 3, 4, 6, 8, 9, 12, 16, 18, 32, 36, 64};
    if (std::find(std::begin(kSizes), std::end(kSizes), size) == std::end(kSizes)) {
        fail("impossible component size " + std::to_string(size));
    }
}

// Reads larger than this are checked with the raw reader only: the other two
// readers would run the same code over megabytes of zero fill, which only
// slows the fuzzer down.
constexpr uint64_t kLargeRead = uint64_t{1} << 20;

// Returns the bytes read, so the caller can stop before one input costs
// hundreds of megabytes of zero fill.
uint64_t read_accessor(uint64_t index, const Json& accessors, const Json& root, const std::vector<uint8_t>& bin) {
    auto raw = read_accessor_raw(index, accessors, root, bin);
    if (!raw) {
        if (raw.error().message().empty()) fail("error without a message", index);
    } else {
        if (raw->size() > bin.size() + kMaxAccessorBytesBeyondChunk) fail("read reaches too far beyond the chunk", index);
        const std::optional<uint64_t> count = declared_count(accessors[static_cast<size_t>(index)]);
        if (!count) fail("accessor without a count was read", index);
        if (*count == 0 ? !raw->empty() : raw->size() % *count != 0) fail("raw size is not count x element size", index);
        if (raw->size() > kLargeRead) return raw->size();
    }

    auto vec3 = read_vec3_accessor(index, accessors, root, bin);
    auto indices = read_indices(index, accessors, root, bin);
    if (raw.ok() != vec3.ok() || raw.ok() != indices.ok()) fail("readers disagree on whether the accessor is readable", index);
    if (!raw) return 0;

    // A vector is the first three components from an element's start, read
    // by the component type; they may run into the next elements, but not
    // past the data.
    const Json& accessor = accessors[static_cast<size_t>(index)];
    const uint64_t count = *declared_count(accessor);
    if (vec3->size() > count) fail("more vectors than elements", index);
    const Json* type_member = accessor.contains("componentType") ? &accessor["componentType"] : nullptr;
    const uint64_t type = type_member != nullptr && type_member->is_number_unsigned() ? type_member->get<uint64_t>()
                          : type_member != nullptr && type_member->is_number_integer() && type_member->get<int64_t>() >= 0
                              ? static_cast<uint64_t>(type_member->get<int64_t>())
                              : uint64_t{5126};
    const bool normalized = accessor.contains("normalized") && accessor["normalized"].is_boolean() && accessor["normalized"].get<bool>();
    const size_t width = static_cast<size_t>(component_bytes(type));
    if (!vec3->empty()) {
        if (raw->size() < 3 * width) fail("a vector from too few bytes", index);
        for (size_t k = 0; k < 3; ++k) {
            const float expected = component_value(raw->data() + k * width, type, normalized);
            const float got = vec3->front()[k];
            if (std::memcmp(&expected, &got, 4) != 0) fail("first vector is not the first element's components", index);
        }
    }
    if (indices->size() > raw->size()) fail("more indices than bytes", index);
    return raw->size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    GlbData glb;
    if (data[0] % 2 == 0) {
        auto parsed = parse_glb_bytes(data + 1, size - 1);
        if (!parsed) return 0;
        glb = std::move(*parsed);
    } else {
        ByteSource in(data + 1, size - 1);
        glb = build_document(in);
    }

    static const Json kNoAccessors;
    const Json* accessors = &kNoAccessors;
    if (glb.json.is_object()) {
        auto it = glb.json.find("accessors");
        if (it != glb.json.end()) accessors = &*it;
    } else if (glb.json.is_array() && !glb.json.empty() && glb.json[0].is_object() && glb.json[0].contains("accessors")) {
        accessors = &*glb.json[0].find("accessors");
    }

    const uint64_t n = accessors->is_array() ? accessors->size() : 0;
    constexpr uint64_t kBudget = uint64_t{4} << 20;
    uint64_t produced = 0;
    for (uint64_t i = 0; i < n && produced < kBudget; ++i) {
        check_component_size((*accessors)[static_cast<size_t>(i)]);
        produced += read_accessor(i, *accessors, glb.json, glb.bin);
    }
    for (uint64_t index : {n, n + 1, UINT64_MAX}) {
        if (read_accessor_raw(index, *accessors, glb.json, glb.bin).ok() ||
            read_vec3_accessor(index, *accessors, glb.json, glb.bin).ok() ||
            read_indices(index, *accessors, glb.json, glb.bin).ok()) {
            fail("an accessor past the end was read", index);
        }
    }
    return 0;
}
