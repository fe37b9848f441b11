/*
 * Gives the tests scratch folders, whole-file reads and writes, hand-assembled GLB and ZIP files,
 * and typed views of a GLB buffer. Setup steps that fail in the temporary folder or the ZIP writer
 * throw, which ends the test that asked for them.
 */
#include "glb/test_support.hpp"

#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "glb/json_text.hpp"

namespace quelt_test {

TempDir::TempDir() {
    // mkdtemp overwrites the X characters in place, so the string must be writable and is kept in
    // dir_ only after success.
    std::string pattern = (std::filesystem::temp_directory_path() / "quelt-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload does not report failure by throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the low byte first whatever the host's byte order: 2 becomes 02 00 00 00.
static void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Chunks are not padded here; a caller that wants 4-byte alignment passes contents already padded.
std::vector<uint8_t> glb_bytes(const std::string& json, const std::vector<uint8_t>& bin, bool with_bin) {
    std::vector<uint8_t> out;
    put_u32(out, 0x46546C67);
    put_u32(out, 2);
    put_u32(out, 0);  // total, patched below
    put_u32(out, static_cast<uint32_t>(json.size()));
    put_u32(out, 0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    if (with_bin) {
        put_u32(out, static_cast<uint32_t>(bin.size()));
        put_u32(out, 0x004E4942);
        out.insert(out.end(), bin.begin(), bin.end());
    }
    const auto total = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + 8, &total, 4);
    return out;
}

void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : entries) {
        // libzip reads the source when the archive is closed, so the content
        // must outlive this loop: `entries` does.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

// Copies rather than casts, so the offset need not be aligned. The caller must keep offset + count
// * 12 within the buffer.
std::vector<Vec3> floats3(const std::vector<uint8_t>& bin, size_t offset, size_t count) {
    std::vector<Vec3> out(count);
    std::memcpy(out.data(), bin.data() + offset, count * 12);
    return out;
}

std::vector<uint32_t> uints(const std::vector<uint8_t>& bin, size_t offset, size_t count) {
    std::vector<uint32_t> out(count);
    std::memcpy(out.data(), bin.data() + offset, count * 4);
    return out;
}

std::string json_text(const quelt_optimizer::Json& json) {
    // A failed serialisation comes back as marker text, so a comparison fails and shows the cause.
    auto text = quelt_optimizer::serialize_json(json);
    return text ? *text : "<serialize failed: " + text.error().describe() + ">";
}

}  // namespace quelt_test
