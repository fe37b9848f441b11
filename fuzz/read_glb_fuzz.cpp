// Fuzz target for the model readers. The first byte picks the format (its value
// modulo 4: GLB, OBJ, STL, 3MF), the remaining bytes are the file.
//
// Beyond "no crash, no undefined behaviour", every document a reader returns
// must come back unchanged through the GLB writer and reader (JSON equal, binary
// chunk equal up to its zero padding, and a second write byte-identical to the
// first), and an importer's document must keep its own promises: the chunk is
// as long as buffer 0 says, every view lies inside it, the accessors read back
// with their declared counts, the bounds are the true bounds and every index
// names a vertex. A broken promise aborts, so libFuzzer records the input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "embree_stage/accessors.hpp"
#include "glb/glb.hpp"

using namespace quelt_optimizer;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "read_glb_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

void require(bool condition, const char* what) {
    if (!condition) fail(what);
}

const Json& field(const Json& object, const char* key) {
    require(object.is_object() && object.contains(key), key);
    return *object.find(key);
}

const Json& element(const Json& array, size_t index) {
    require(array.is_array() && index < array.size(), "array too short");
    return array[index];
}

uint64_t unsigned_member(const Json& object, const char* key) {
    const Json& value = field(object, key);
    require(value.is_number_unsigned(), key);
    return value.get<uint64_t>();
}

void check_round_trip(const GlbData& glb) {
    auto bytes = assemble_glb_bytes(glb);
    if (!bytes) fail("a document that was read cannot be written", bytes.error().describe());
    auto back = parse_glb_bytes(bytes->data(), bytes->size());
    if (!back) fail("a written document does not read back", back.error().describe());

    require(back->json == glb.json, "JSON changed in the round trip");
    const size_t padded = (glb.bin.size() + 3) & ~size_t{3};
    require(back->bin.size() == padded, "binary chunk length changed beyond padding");
    require(std::equal(glb.bin.begin(), glb.bin.end(), back->bin.begin()), "binary chunk bytes changed");
    require(std::all_of(back->bin.begin() + static_cast<std::ptrdiff_t>(glb.bin.size()), back->bin.end(),
                        [](uint8_t b) { return b == 0; }),
            "binary chunk padding is not zero");

    auto again = assemble_glb_bytes(*back);
    if (!again) fail("a document that was read back cannot be written again", again.error().describe());
    require(*again == *bytes, "writing the read-back document gives different bytes");
}

// The bound the importer must store for one axis: the extreme of the non-NaN
// components, as a number when finite and null when not.
void check_bound(const Json& stored, float extreme, bool any) {
    if (!any) return;  // every component NaN: the importer stores no meaningful bound
    if (std::isfinite(extreme)) {
        require(stored.is_number() && stored.get<double>() == static_cast<double>(extreme), "bound is not the extreme");
    } else {
        require(stored.is_null(), "non-finite bound is not null");
    }
}

void check_imported_mesh(const GlbData& glb, bool indexed) {
    const Json& doc = glb.json;
    require(unsigned_member(element(field(doc, "buffers"), 0), "byteLength") == glb.bin.size(), "buffer 0 length is not the chunk length");
    for (const Json& view : field(doc, "bufferViews")) {
        const uint64_t offset = unsigned_member(view, "byteOffset");
        const uint64_t length = unsigned_member(view, "byteLength");
        require(offset <= glb.bin.size() && length <= glb.bin.size() - offset, "buffer view outside the chunk");
    }

    const Json& accessors = field(doc, "accessors");
    require(accessors.is_array() && accessors.size() == (indexed ? 3u : 2u), "unexpected accessor count");
    const uint64_t vertices = unsigned_member(accessors[0], "count");
    require(unsigned_member(accessors[1], "count") == vertices, "normal count differs from position count");

    auto positions = read_vec3_accessor(0, accessors, doc, glb.bin);
    if (!positions) fail("positions unreadable", positions.error().describe());
    require(positions->size() == vertices, "fewer positions than declared");
    auto normals = read_vec3_accessor(1, accessors, doc, glb.bin);
    if (!normals) fail("normals unreadable", normals.error().describe());
    require(normals->size() == vertices, "fewer normals than declared");

    const Json& min = field(accessors[0], "min");
    const Json& max = field(accessors[0], "max");
    require(min.is_array() && min.size() == 3 && max.is_array() && max.size() == 3, "bounds missing");
    for (size_t k = 0; k < 3; ++k) {
        float lo = std::numeric_limits<float>::infinity();
        float hi = -std::numeric_limits<float>::infinity();
        bool any = false;
        for (const auto& p : *positions) {
            if (std::isnan(p[k])) continue;
            any = true;
            lo = std::min(lo, p[k]);
            hi = std::max(hi, p[k]);
        }
        check_bound(min[k], lo, any);
        check_bound(max[k], hi, any);
    }

    if (!indexed) {
        require(vertices % 3 == 0, "unindexed vertex count is not a whole number of triangles");
        return;
    }
    auto indices = read_indices(2, accessors, doc, glb.bin);
    if (!indices) fail("indices unreadable", indices.error().describe());
    require(indices->size() == unsigned_member(accessors[2], "count"), "fewer indices than declared");
    require(indices->size() % 3 == 0, "index count is not a whole number of triangles");
    for (uint32_t i : *indices) require(i < vertices, "index names no vertex");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* file = data + 1;
    const size_t file_size = size - 1;
    switch (data[0] % 4) {
        case 0: {
            auto glb = parse_glb_bytes(file, file_size);
            if (glb) check_round_trip(*glb);
            break;
        }
        case 1: {
            auto glb = parse_obj_bytes(file, file_size, "fuzz.obj");
            if (glb) {
                check_imported_mesh(*glb, false);
                check_round_trip(*glb);
            }
            break;
        }
        case 2: {
            auto glb = parse_stl_bytes(file, file_size);
            if (glb) {
                check_imported_mesh(*glb, false);
                check_round_trip(*glb);
            }
            break;
        }
        case 3: {
            auto glb = parse_3mf_bytes(file, file_size);
            if (glb) {
                check_imported_mesh(*glb, true);
                check_round_trip(*glb);
            }
            break;
        }
    }
    return 0;
}
