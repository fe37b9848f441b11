/*
 * Checks the accessor readers against small documents built in memory, mostly through tables of
 * cases. Doc pairs a JSON root with the chunk its views point into, and doc_with fills one from a
 * single accessor, optional views and the shared interleaved bytes. Tests that need other bytes
 * build their document by hand. The cases cover strides, offsets, defaults, zero filling, integer
 * decoding and the exact error messages.
 */
#include "accessors/accessors.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quelt_optimizer {
namespace {

using Vec3 = std::array<float, 3>;

// A chunk of 24 bytes: two interleaved (position, normal) elements.
std::vector<uint8_t> interleaved_bin() {
    // Twelve floats make 48 bytes: positions start at bytes 0 and 24, normals at 12 and 36. The
    // offsets and strides in the cases below rely on this layout.
    const float data[12] = {1, 2, 3, 0, 1, 0, 4, 5, 6, 0, 0, 1};
    std::vector<uint8_t> bin(48);
    std::memcpy(bin.data(), data, 48);
    return bin;
}

struct Doc {
    Json root;
    std::vector<uint8_t> bin;
    // Returns a reference into root, so the Doc must outlive its use, and root must already hold
    // an accessors member because the const lookup cannot add one.
    const Json& accessors() const { return root["accessors"]; }
};

// The accessor under test is the only one, so it is read at index 0. The default view starts at
// byte 0 and has no stride, which makes elements tightly packed.
Doc doc_with(Json accessor, Json views = Json::array({Json{{"buffer", 0}, {"byteOffset", 0}}})) {
    return {Json{{"accessors", Json::array({std::move(accessor)})}, {"bufferViews", std::move(views)}}, interleaved_bin()};
}

TEST(ComponentSize, TypesTimesComponentSizes) {
    // The cases include a lower-case type, which counts as one component, and the unknown
    // component type 9999, which is sized as four bytes: 3 x 4 = 12 for VEC3.
    const struct {
        const char* type;
        uint64_t component_type;
        uint64_t size;
    } cases[] = {
        {"SCALAR", 5121, 1}, {"SCALAR", 5120, 1}, {"VEC2", 5123, 4}, {"VEC3", 5122, 6}, {"VEC3", 5126, 12},
        {"VEC4", 5125, 16},  {"MAT2", 5126, 16},  {"MAT3", 5121, 9}, {"MAT4", 5126, 64}, {"vec3", 5126, 4},
        {"VEC3", 9999, 12},  {"", 0, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(component_size(c.type, c.component_type), c.size) << c.type << " " << c.component_type;
}

TEST(ReadVec3Accessor, StridesOffsetsAndZeroFill) {
    // In the second case the last normal lies wholly inside the chunk at byte 36, yet reads as
    // zeros: its 24-byte stride needs bytes up to 60 and a partial stride is not copied. In the
    // third, 23 + 13 = 36 leaves exactly twelve bytes for the first element.
    const struct {
        const char* what;
        Json accessor;
        Json views;
        std::vector<Vec3> expected;
    } cases[] = {
        {"stride 24 takes each element's first twelve bytes",
         {{"bufferView", 0}, {"count", 2}, {"type", "VEC3"}},
         Json::array({Json{{"byteStride", 24}}}),
         {{1, 2, 3}, {4, 5, 6}}},
        {"accessor offset selects the normals; the last stride runs past the chunk and reads as zeros",
         {{"bufferView", 0}, {"byteOffset", 12}, {"count", 2}, {"type", "VEC3"}},
         Json::array({Json{{"byteStride", 24}}}),
         {{0, 1, 0}, {0, 0, 0}}},
        {"element past the chunk end reads as zeros",
         {{"bufferView", 0}, {"byteOffset", 13}, {"count", 2}, {"type", "VEC3"}},
         Json::array({Json{{"byteOffset", 23}}}),
         {{0, 0, 1}, {0, 0, 0}}},
        {"view index beyond bufferViews: offset 0, no stride",
         {{"bufferView", 5}, {"count", 1}, {"type", "VEC3"}},
         Json::array(),
         {{1, 2, 3}}},
        {"no componentType, no type: 4-byte elements; only the first has twelve bytes left",
         {{"bufferView", 0}, {"count", 3}},
         Json::array({Json::object()}),
         {{1, 2, 3}}},
        {"byteStride 0 gives empty data",
         {{"bufferView", 0}, {"count", 2}, {"type", "VEC3"}},
         Json::array({Json{{"byteStride", 0}}}),
         {}},
        {"count 0", {{"bufferView", 0}, {"count", 0}, {"type", "VEC3"}}, Json::array(), {}},
        {"non-integer members take defaults",
         {{"bufferView", 0}, {"byteOffset", 12.0}, {"count", 1}, {"type", "VEC3"}, {"componentType", "x"}},
         Json::array({Json{{"byteOffset", -4}}}),
         {{1, 2, 3}}},
    };
    for (const auto& c : cases) {
        Doc d = doc_with(c.accessor, c.views);
        auto v = read_vec3_accessor(0, d.accessors(), d.root, d.bin);
        ASSERT_TRUE(v.ok()) << c.what << ": " << v.error().describe();
        // Exact comparison works because float components are copied bit for bit, never computed.
        EXPECT_EQ(*v, c.expected) << c.what;
    }
}

// Quantized models store positions and normals as integers: each is read
// as the number it stands for, never as the bits of a float.
TEST(ReadVec3Accessor, QuantizedComponentsByTypeAndNormalized) {
    // Shorts are stored low byte first, so 0x10, 0x27 is 0x2710, or 10000. In the signed cases
    // 0x81 is -127 and maps to exactly -1, while 0x80 is -128 and gets there only through the
    // clamp.
    const struct {
        const char* what;
        uint64_t component_type;
        bool normalized;
        std::vector<uint8_t> bytes;  // two elements, four bytes apart for the byte types, eight for the shorts
        std::vector<Vec3> expected;
    } cases[] = {
        {"normalized signed bytes, -128 clamped to -1", 5120, true,
         {127, 0, 0x81, 0, 0x80, 64, 1, 0}, {{1, 0, -1}, {-1, 64.0f / 127, 1.0f / 127}}},
        {"normalized unsigned bytes", 5121, true, {255, 0, 51, 0, 0, 255, 255, 0}, {{1, 0, 0.2f}, {0, 1, 1}}},
        {"integer unsigned shorts", 5123, false,
         {0x10, 0x27, 0, 0, 0xff, 0xff, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0}, {{10000, 0, 65535}, {1, 2, 3}}},
        {"normalized signed shorts", 5122, true,
         {0xff, 0x7f, 0x01, 0x80, 0x00, 0x80, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0},
         {{1, -1, -1}, {0, 16384.0f / 32767, 0}}},
    };
    for (const auto& c : cases) {
        // Each case holds two elements, so half its bytes is the stride: 4 for bytes, 8 for
        // shorts. The fourth component of each element is padding that the reader must step over.
        const size_t stride = c.bytes.size() / 2;
        Doc d{Json{{"accessors", Json::array({Json{{"bufferView", 0}, {"count", 2}, {"type", "VEC3"},
                                                   {"componentType", c.component_type}, {"normalized", c.normalized}}})},
                   {"bufferViews", Json::array({Json{{"byteStride", stride}}})}},
              c.bytes};
        auto v = read_vec3_accessor(0, d.accessors(), d.root, d.bin);
        ASSERT_TRUE(v.ok()) << c.what;
        // Stops here on a wrong length, since the loop below indexes both elements.
        ASSERT_EQ(v->size(), 2u) << c.what;
        for (size_t i = 0; i < 2; ++i) {
            // Quotients such as 64/127 are rounded, so the comparison allows a few units in the
            // last place.
            for (size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ((*v)[i][k], c.expected[i][k]) << c.what << " element " << i;
        }
    }
}

TEST(ReadAccessorRaw, KeepsStrideAndRefusesMissingMembers) {
    Doc d = doc_with({{"bufferView", 0}, {"count", 2}, {"type", "SCALAR"}, {"componentType", 5121}},
                     Json::array({Json{{"byteStride", 5}}}));
    auto raw = read_accessor_raw(0, d.accessors(), d.root, d.bin);
    ASSERT_TRUE(raw.ok());
    // Two one-byte scalars at stride 5 give 2 x 5 = 10 bytes: the gaps are kept, not squeezed out.
    EXPECT_EQ(raw->size(), 10u);

    // An empty accessor reports bufferView because that member is checked before count. A string
    // or a negative number is treated like an absent member. The last case would need 256 billion
    // bytes and is refused before any allocation.
    const struct {
        Json accessor;
        const char* message;
    } failures[] = {
        {{{"count", 1}}, "Missing bufferView"},
        {{{"bufferView", "0"}, {"count", 1}}, "Missing bufferView"},
        {{{"bufferView", 0}}, "Missing count"},
        {{{"bufferView", 0}, {"count", -1}}, "Missing count"},
        {Json::object(), "Missing bufferView"},
        {{{"bufferView", 0}, {"count", 4000000000u}, {"type", "MAT4"}}, "Accessor 0 is too large: 4000000000 elements of 64 bytes"},
    };
    for (const auto& f : failures) {
        Doc fd = doc_with(f.accessor);
        auto r = read_accessor_raw(0, fd.accessors(), fd.root, fd.bin);
        ASSERT_FALSE(r.ok()) << f.accessor.dump();
        EXPECT_EQ(r.error().message(), f.message);
    }
    // read_vec3_accessor checks count before anything else.
    Doc none = doc_with(Json::object());
    EXPECT_EQ(read_vec3_accessor(0, none.accessors(), none.root, none.bin).error().message(), "Missing count");
    // The array holds one accessor, so index 1 is just past its end.
    EXPECT_FALSE(read_vec3_accessor(1, none.accessors(), none.root, none.bin).ok());
    Json not_array = Json::object();
    EXPECT_FALSE(read_indices(0, not_array, none.root, none.bin).ok());
}

TEST(ReadIndices, WidensByComponentType) {
    // The same twelve bytes are read at each width, so every expected list below can be worked out
    // from this line.
    std::vector<uint8_t> bin = {1, 0, 2, 0, 3, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    // Builds a one-accessor document around the shared bytes. It uses EXPECT_TRUE because
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed read yields an
    // empty list.
    auto indices = [&](Json accessor, Json views = Json::array({Json::object()})) {
        Json root{{"accessors", Json::array({std::move(accessor)})}, {"bufferViews", std::move(views)}};
        auto r = read_indices(0, root["accessors"], root, bin);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : std::vector<uint32_t>{};
    };
    EXPECT_EQ(indices({{"bufferView", 0}, {"count", 4}, {"componentType", 5121}}), (std::vector<uint32_t>{1, 0, 2, 0}));
    // The fourth pair, 0 and 1, becomes 256, which shows that the second byte is the high one.
    EXPECT_EQ(indices({{"bufferView", 0}, {"count", 4}, {"componentType", 5123}}), (std::vector<uint32_t>{1, 2, 3, 256}));
    EXPECT_EQ(indices({{"bufferView", 0}, {"count", 3}, {"componentType", 5125}}),
              (std::vector<uint32_t>{0x20001, 0x1000003, 0xFFFFFFFF}));
    EXPECT_EQ(indices({{"bufferView", 0}, {"count", 1}}), (std::vector<uint32_t>{0x20001}));  // default 5125
    // A float type still reads eight raw bytes, but no index branch takes them, so the result is
    // an empty list and not an error.
    EXPECT_EQ(indices({{"bufferView", 0}, {"count", 2}, {"componentType", 5126}}), (std::vector<uint32_t>{}));
    EXPECT_EQ(indices({{"bufferView", 0}, {"count", 0}, {"componentType", 5123}}), (std::vector<uint32_t>{}));
    // An odd stride on 16-bit indices: the trailing half index is left out.
    EXPECT_EQ(indices({{"bufferView", 0}, {"count", 1}, {"componentType", 5123}}, Json::array({Json{{"byteStride", 3}}})),
              (std::vector<uint32_t>{1}));
}

}  // namespace
}  // namespace quelt_optimizer
