// Fuzz target for the model readers. The first byte picks the format (its value
// modulo 4: GLB, OBJ, STL, 3MF), the remaining bytes are the file. A 3MF
// selector with bit 2 set (7, 15, ...) makes the rest model XML instead, which
// the target packages itself: a mutated archive almost never passes its CRC
// check, so without this the fuzzer would hardly ever reach the model scanner.
// Zero bytes in the XML split it into several model parts.
//
// Beyond "no crash, no undefined behaviour", every document a reader returns
// must come back unchanged through the GLB writer and reader (JSON equal, binary
// chunk equal up to its zero padding, and a second write byte-identical to the
// first), and an importer's document must keep its own promises: the chunk is
// as long as buffer 0 says, every view lies inside it, the accessors read back
// with their declared counts, the bounds are those of the positions and every
// index names a vertex. A GLB is also decoded as every route decodes it: a
// decoded document names no compression extension any more and round-trips
// too, and, when it is small, it is compressed with both codecs and must read
// back and decode (our own files always open). A broken promise aborts, so
// libFuzzer records the input.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "accessors/accessors.hpp"
#include "compression/compressed_meshes.hpp"
#include "compression/known_extensions.hpp"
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
    if (!object.is_object() || !object.contains(key)) fail("member missing", key);
    return *object.find(key);
}

const Json& element(const Json& array, size_t index) {
    require(array.is_array() && index < array.size(), "array too short");
    return array[index];
}

uint64_t unsigned_member(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_number_unsigned()) fail("member is not an unsigned integer", key);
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

// The bound the importer must store for one axis. Its running bound starts at
// the largest finite float (negated for the maximum) and only moves outwards,
// so the stored bound is the extreme of the non-NaN components clamped to that
// start: an axis whose every component is +inf (or NaN) keeps the start as its
// minimum. A non-finite result is stored as null.
void check_bound(const Json& stored, float extreme, float start, bool is_min) {
    const float expected = is_min ? std::min(start, extreme) : std::max(start, extreme);
    if (std::isfinite(expected)) {
        require(stored.is_number() && stored.get<double>() == static_cast<double>(expected), "bound is not the extreme");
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
        for (const auto& p : *positions) {
            if (std::isnan(p[k])) continue;
            lo = std::min(lo, p[k]);
            hi = std::max(hi, p[k]);
        }
        check_bound(min[k], lo, std::numeric_limits<float>::max(), true);
        check_bound(max[k], hi, -std::numeric_limits<float>::max(), false);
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

uint32_t crc32(const uint8_t* data, size_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A ZIP archive of uncompressed entries, one per model part.
std::vector<uint8_t> stored_zip(const uint8_t* data, size_t size) {
    struct Part {
        std::string name;
        const uint8_t* data;
        uint32_t size;
        uint32_t crc;
        uint32_t offset;
    };
    std::vector<Part> parts;
    for (size_t begin = 0;;) {
        const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data + begin, 0, size - begin));
        const size_t end = zero == nullptr ? size : static_cast<size_t>(zero - data);
        const auto length = static_cast<uint32_t>(end - begin);
        parts.push_back({"3D/part" + std::to_string(parts.size()) + ".model", data + begin, length,
                         crc32(data + begin, length), 0});
        if (zero == nullptr) break;
        begin = end + 1;
    }

    std::vector<uint8_t> zip;
    for (Part& part : parts) {
        part.offset = static_cast<uint32_t>(zip.size());
        put32(zip, 0x04034B50);  // local file header
        put16(zip, 10);          // version needed
        put16(zip, 0);           // flags
        put16(zip, 0);           // method: stored
        put32(zip, 0);           // time and date
        put32(zip, part.crc);
        put32(zip, part.size);
        put32(zip, part.size);
        put16(zip, static_cast<uint32_t>(part.name.size()));
        put16(zip, 0);
        zip.insert(zip.end(), part.name.begin(), part.name.end());
        zip.insert(zip.end(), part.data, part.data + part.size);
    }
    const auto directory = static_cast<uint32_t>(zip.size());
    for (const Part& part : parts) {
        put32(zip, 0x02014B50);  // central directory header
        put16(zip, 20);          // version made by
        put16(zip, 10);
        put16(zip, 0);
        put16(zip, 0);
        put32(zip, 0);
        put32(zip, part.crc);
        put32(zip, part.size);
        put32(zip, part.size);
        put16(zip, static_cast<uint32_t>(part.name.size()));
        put16(zip, 0);  // extra field length
        put16(zip, 0);  // comment length
        put16(zip, 0);  // disk number
        put16(zip, 0);  // internal attributes
        put32(zip, 0);  // external attributes
        put32(zip, part.offset);
        zip.insert(zip.end(), part.name.begin(), part.name.end());
    }
    const auto directory_size = static_cast<uint32_t>(zip.size()) - directory;
    put32(zip, 0x06054B50);  // end of central directory
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<uint32_t>(parts.size()));
    put16(zip, static_cast<uint32_t>(parts.size()));
    put32(zip, directory_size);
    put32(zip, directory);
    put16(zip, 0);
    return zip;
}

void check_3mf(const uint8_t* data, size_t size) {
    auto glb = parse_3mf_bytes(data, size);
    if (glb) {
        check_imported_mesh(*glb, true);
        check_round_trip(*glb);
    }
}

// Elements the document's accessors declare; the codecs run only on small
// documents, which is where a mutation finds their edge cases anyway.
uint64_t declared_elements(const Json& doc) {
    uint64_t total = 0;
    if (!doc.is_object() || !doc.contains("accessors") || !doc["accessors"].is_array()) return 0;
    for (const Json& accessor : doc["accessors"]) {
        if (!accessor.is_object() || !accessor.contains("count")) continue;
        const Json& count = accessor["count"];
        if (count.is_number_unsigned()) total += std::min<uint64_t>(count.get<uint64_t>(), uint64_t{1} << 32);
    }
    return total;
}

void check_decoded(const GlbData& read) {
    GlbData glb = read;
    if (!decode_compressed_meshes(glb)) return;
    require(!names_extension(glb.json, kMeshoptExtension) && !names_extension(glb.json, kDracoExtension),
            "a decoded document still names a compression extension");
    check_round_trip(glb);
    if (declared_elements(glb.json) > 4096) return;
    for (MeshCodec codec : {MeshCodec::kMeshopt, MeshCodec::kDraco}) {
        GlbData compressed = glb;
        if (!compress_meshes(compressed, {codec, 14})) continue;
        auto bytes = assemble_glb_bytes(compressed);
        if (!bytes) fail("a compressed document cannot be written", bytes.error().describe());
        auto back = parse_glb_bytes(bytes->data(), bytes->size());
        if (!back) fail("a compressed document does not read back", back.error().describe());
        if (auto decoded = decode_compressed_meshes(*back); !decoded) {
            fail(codec == MeshCodec::kMeshopt ? "our meshopt output does not decode" : "our Draco output does not decode",
                 decoded.error().describe());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* file = data + 1;
    const size_t file_size = size - 1;
    switch (data[0] % 4) {
        case 0: {
            auto glb = parse_glb_bytes(file, file_size);
            if (glb) {
                check_round_trip(*glb);
                check_decoded(*glb);
            }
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
            if (data[0] & 4) {
                const std::vector<uint8_t> zip = stored_zip(file, file_size);
                check_3mf(zip.data(), zip.size());
            } else {
                check_3mf(file, file_size);
            }
            break;
        }
    }
    return 0;
}
