/*
 * Checks the GLB reader and writer against each other and against bytes written out by hand.
 * Broken inputs start as a valid file from `glb_bytes` and get one defect patched in at a fixed
 * offset, so those offsets depend on the length of the JSON text. The same layouts go through
 * `parse_glb_bytes` in memory and through `read_glb` on disk, where small and large files take
 * different paths. Writer tests compare exact bytes, then feed a written file back to the reader.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "glb/glb.hpp"
#include "glb/test_support.hpp"

namespace quelt_optimizer {
namespace {

using quelt_test::glb_bytes;
using quelt_test::TempDir;

// Copies the four bytes because `offset` need not be aligned for a uint32_t. The result is in host
// byte order, so comparing it with GLB fields assumes a little-endian host. The caller keeps
// `offset + 4` within `bytes`.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

TEST(ReadGlb, DispatchesByExtensionOnly) {
    TempDir dir;
    const std::string glb_text = "{\"asset\":{\"version\":\"2.0\"}}";
    const struct {
        const char* name;
        const char* message;  // empty: reads fine
    } cases[] = {
        {"model.GLB", ""},
        {"model.glb", ""},
        {"model.gltf", "Unsupported format: .gltf (supported: .glb, .stl, .obj, .3mf)"},
        {"model.bin", "Unsupported format: .bin (supported: .glb, .stl, .obj, .3mf)"},
        {"model", "Unsupported format: . (supported: .glb, .stl, .obj, .3mf)"},
        {".glb", "Unsupported format: . (supported: .glb, .stl, .obj, .3mf)"},
        {"model.", "Unsupported format: . (supported: .glb, .stl, .obj, .3mf)"},
        {"a.b.GlB", ""},
    };
    for (const auto& c : cases) {
        const std::string path = dir.path(c.name);
        // Each name gets the same valid GLB bytes, so only the name can decide the outcome.
        // "model", ".glb" and "model." all yield an empty extension, hence the bare dot in their
        // message.
        quelt_test::write_file(path, glb_bytes(glb_text, {}, false));
        auto glb = read_glb(path);
        if (c.message[0] == '\0') {
            EXPECT_TRUE(glb.ok()) << c.name << ": " << glb.error().describe();
        } else {
            // Must be an ASSERT: the next line takes the error, which only a failed result has.
            ASSERT_FALSE(glb.ok()) << c.name;
            EXPECT_EQ(glb.error().message(), c.message);
        }
    }
    // The contents never choose the format: a text file named .glb fails as GLB.
    quelt_test::write_file(dir.path("text.glb"), std::string("v 0 0 0\n"));
    // The text is 8 bytes long, so it already fails the check for the 12-byte header.
    EXPECT_EQ(read_glb(dir.path("text.glb")).error().message(), "Failed to parse GLB");
    EXPECT_EQ(read_glb(dir.path("missing.glb")).error().message(), "Failed to read " + dir.path("missing.glb"));
}

TEST(ParseGlbBytes, RefusesBrokenLayouts) {
    // Four bytes of JSON put the BIN chunk's length at 20 + 4 = 24, its type at 28 and its data at
    // 32. A text of another length would move the offsets used in the table.
    const std::string json = "{}  ";
    auto with = [&](auto change) {
        auto bytes = glb_bytes(json, {1, 2, 3, 4});
        change(bytes);
        return bytes;
    };
    // Overwrites in place and never grows the vector. Cases that cut the file also lower the
    // declared length at offset 8; otherwise the declared length check would refuse them before
    // the truncated chunk header is reached.
    auto set32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"11 bytes", std::vector<uint8_t>(11, 0), "Failed to parse GLB"},
        {"bad magic", with([&](auto& b) { b[0] = 'x'; }), "Failed to parse GLB"},
        {"version 1", with([&](auto& b) { set32(b, 4, 1); }), "Failed to parse GLB"},
        {"declared length beyond file", with([&](auto& b) { set32(b, 8, static_cast<uint32_t>(b.size() + 1)); }), "Failed to parse GLB"},
        {"declared length below 12", with([&](auto& b) { set32(b, 8, 11); }), "Failed to parse GLB"},
        {"partial JSON chunk header", with([&](auto& b) { b.resize(16); set32(b, 8, 16); }), "Failed to parse GLB"},
        {"first chunk is BIN", with([&](auto& b) { set32(b, 16, 0x004E4942); }), "Failed to parse GLB"},
        {"JSON chunk beyond file", with([&](auto& b) { set32(b, 12, 1000); }), "Failed to parse GLB"},
        {"second JSON chunk", with([&](auto& b) { set32(b, 20 + 4 + 4, 0x4E4F534A); }), "Failed to parse GLB"},
        {"unknown second chunk", with([&](auto& b) { set32(b, 20 + 4 + 4, 0x12345678); }), "Failed to parse GLB"},
        {"BIN chunk beyond file", with([&](auto& b) { set32(b, 20 + 4, 5); }), "Failed to parse GLB"},
        {"partial chunk header", with([&](auto& b) { b.resize(20 + 4 + 4); set32(b, 8, 20 + 4 + 4); }), "Failed to parse GLB"},
        {"zero padding", glb_bytes(std::string("{}\0\0", 4), {}, false), "Failed to parse GLB JSON chunk"},
        {"invalid JSON", glb_bytes("{]  ", {}, false), "Failed to parse GLB JSON chunk"},
    };
    for (const auto& c : cases) {
        auto glb = parse_glb_bytes(c.bytes.data(), c.bytes.size());
        ASSERT_FALSE(glb.ok()) << c.what;
        // Only the outer message is compared, and the cause merely has to exist, so the wording of
        // the individual reasons can change without touching the table.
        EXPECT_EQ(glb.error().message(), c.message) << c.what;
        EXPECT_NE(glb.error().cause(), nullptr) << c.what;
    }
}

TEST(ParseGlbBytes, AcceptsLenientLayouts) {
    // The BIN chunk's length of 3 is no multiple of four, and the JSON root is an array: the
    // reader demands neither padding nor an object.
    auto trailing = glb_bytes("[1] ", {9, 8, 7});
    const auto declared = u32_at(trailing, 8);
    trailing.insert(trailing.end(), {0xAA, 0xBB});  // ignored, declared length stays
    EXPECT_EQ(u32_at(trailing, 8), declared);
    auto glb = parse_glb_bytes(trailing.data(), trailing.size());
    ASSERT_TRUE(glb.ok());
    EXPECT_EQ(glb->bin, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(glb->json, Json::array({1}));

    auto empty_bin = glb_bytes("{}", {});
    glb = parse_glb_bytes(empty_bin.data(), empty_bin.size());
    ASSERT_TRUE(glb.ok());
    EXPECT_TRUE(glb->bin.empty());
}

// Files of a MiB and more are read in two steps, the binary chunk straight
// into the container: every outcome must be the whole-file parse's.
TEST(ReadGlb, LargeFilesReadAsTheirBytesParse) {
    TempDir dir;
    // 3 << 19 is 1,572,864 bytes, 1.5 MiB, which puts each file above the 1 MiB at which
    // `read_glb` starts reading in two steps. The pattern repeats only after 256 bytes, so a chunk
    // read from a slightly wrong offset would not compare equal.
    std::vector<uint8_t> bin(size_t{3} << 19);
    for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<uint8_t>(i * 7);
    auto with = [&](const std::string& json, auto change) {
        auto bytes = glb_bytes(json, bin);
        change(bytes);
        return bytes;
    };
    auto set32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    // Holds only while each JSON text in the table is exactly four bytes long.
    const size_t bin_header = 20 + 4;
    // Broken framing makes `read_glb` fall back to the whole-file path, while the valid files and
    // the invalid JSON are settled on the two-step path. The JSON length 0x7FFFFFF0 also checks
    // that the first read is capped at the file size.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"valid", with("{}  ", [](auto&) {})},
        {"trailing bytes", with("[1] ", [](auto& b) { b.insert(b.end(), {1, 2, 3}); })},
        {"bad magic", with("{}  ", [](auto& b) { b[0] = 'x'; })},
        {"version 1", with("{}  ", [&](auto& b) { set32(b, 4, 1); })},
        {"declared length beyond file", with("{}  ", [&](auto& b) { set32(b, 8, static_cast<uint32_t>(b.size() + 1)); })},
        {"JSON chunk beyond file", with("{}  ", [&](auto& b) { set32(b, 12, 0x7FFFFFF0); })},
        {"second JSON chunk", with("{}  ", [&](auto& b) { set32(b, bin_header + 4, 0x4E4F534A); })},
        {"BIN chunk beyond file", with("{}  ", [&](auto& b) { set32(b, bin_header, static_cast<uint32_t>(b.size())); })},
        {"invalid JSON", with("{]  ", [](auto&) {})},
    };
    for (const auto& c : cases) {
        // Below this size `read_glb` would itself call `parse_glb_bytes`, and the comparison would
        // prove nothing. Keep it in step with `kDirectFrom`.
        ASSERT_GE(c.bytes.size(), size_t{1} << 20) << c.what;
        const std::string path = dir.path("large.glb");
        quelt_test::write_file(path, c.bytes);
        auto from_file = read_glb(path);
        auto from_bytes = parse_glb_bytes(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(from_file.ok(), from_bytes.ok()) << c.what;
        if (from_bytes.ok()) {
            EXPECT_TRUE(from_file->bin == from_bytes->bin) << c.what;
            EXPECT_EQ(from_file->json, from_bytes->json) << c.what;
        } else {
            EXPECT_EQ(from_file.error().describe(), from_bytes.error().describe()) << c.what;
        }
    }
}

TEST(WriteGlb, PadsChunksAndOmitsEmptyBin) {
    TempDir dir;
    GlbData glb;
    glb.json = 7u;  // "7": one byte of JSON
    glb.bin = {1, 2, 3, 4, 5};
    ASSERT_TRUE(write_glb(glb, dir.path("a.glb")).ok());
    auto bytes = quelt_test::read_file(dir.path("a.glb"));
    // One byte of JSON is padded to 4 with spaces and five bytes of `bin` to 8 with zeros, so the
    // total is 12 + 8 + 4 + 8 + 8 = 40. The chunk lengths count the padding.
    const std::vector<uint8_t> expected = {
        'g', 'l', 'T', 'F', 2, 0, 0, 0, 40, 0, 0, 0,                   // header
        4, 0, 0, 0, 'J', 'S', 'O', 'N', '7', ' ', ' ', ' ',            // JSON chunk
        8, 0, 0, 0, 'B', 'I', 'N', 0, 1, 2, 3, 4, 5, 0, 0, 0};         // BIN chunk
    EXPECT_EQ(bytes, expected);

    glb.bin.clear();
    ASSERT_TRUE(write_glb(glb, dir.path("b.glb")).ok());
    bytes = quelt_test::read_file(dir.path("b.glb"));
    // With `bin` empty even the BIN chunk header is left out: 12 + 8 + 4 = 24.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(u32_at(bytes, 8), 24u);

    auto failed = write_glb(glb, dir.path("missing/c.glb"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Failed to write " + dir.path("missing/c.glb"));
}

TEST(WriteGlb, RoundTripKeepsBinAndRewritesJsonCompactSorted) {
    TempDir dir;
    const std::string json = "{\n  \"b\": 1,\n  \"a\": [1.5, -3, 4],\n  \"c\": {\"y\": 0.0, \"x\": 2}\n}";
    std::vector<uint8_t> bin(37);
    // None of these 37 values is zero, so the zeros added as padding cannot be mistaken for data.
    for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<uint8_t>(i * 7 + 1);
    quelt_test::write_file(dir.path("in.glb"), glb_bytes(json, bin));
    auto glb = read_glb(dir.path("in.glb"));
    ASSERT_TRUE(glb.ok());
    ASSERT_TRUE(write_glb(*glb, dir.path("out.glb")).ok());
    auto again = read_glb(dir.path("out.glb"));
    ASSERT_TRUE(again.ok());
    std::vector<uint8_t> padded = bin;
    padded.resize(40, 0);
    EXPECT_EQ(again->bin, padded);
    // Keys come back sorted at both levels, and 0.0 stays a float instead of turning into 0.
    EXPECT_EQ(quelt_test::json_text(again->json), "{\"a\":[1.5,-3,4],\"b\":1,\"c\":{\"x\":2,\"y\":0.0}}");
}

}  // namespace
}  // namespace quelt_optimizer
