#include <cstring>

#include "glb/file_io.hpp"
#include "glb/glb.hpp"
#include "glb/json_text.hpp"
#include "glb/number_text.hpp"

namespace quelt_optimizer {
namespace {

constexpr uint32_t kMagicGltf = 0x46546C67;  // "glTF"
constexpr uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr uint32_t kChunkBin = 0x004E4942;   // "BIN\0"
constexpr const char* kSupportedFormats = " (supported: .glb, .stl, .obj, .3mf)";

uint32_t load_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void store_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The lower-cased extension of the final path component, or "" when there is
// none: no dot, only a leading dot (".glb"), or not valid UTF-8.
std::string lowercase_extension(const std::string& path) {
    std::string_view p(path);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name == "." || name == "..") return "";
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return "";
    std::string lower(ext);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

Error glb_refused(const std::string& why) { return Error("Failed to parse GLB", Error(why)); }

}  // namespace

Result<GlbData> parse_glb_bytes(const uint8_t* data, size_t size) {
    if (size < 12) return glb_refused("file shorter than the 12-byte header");
    if (load_u32(data) != kMagicGltf) return glb_refused("bad magic (not a binary glTF file)");
    uint32_t version = load_u32(data + 4);
    uint32_t declared = load_u32(data + 8);
    if (declared < 12 || declared > size) {
        return glb_refused("declared length " + std::to_string(declared) + " does not fit the file size " +
                           std::to_string(size));
    }
    if (version != 2) return glb_refused("unsupported version " + std::to_string(version));

    size_t pos = 12;
    if (size - pos < 8) return glb_refused("missing JSON chunk header");
    uint32_t json_length = load_u32(data + pos);
    uint32_t json_type = load_u32(data + pos + 4);
    pos += 8;
    if (json_type != kChunkJson) return glb_refused("first chunk is not a JSON chunk");
    if (json_length > size - pos) return glb_refused("JSON chunk length exceeds the file");
    const uint8_t* json_data = data + pos;
    pos += json_length;

    const uint8_t* bin_data = nullptr;
    size_t bin_length = 0;
    if (pos != size) {
        if (size - pos < 8) return glb_refused("truncated chunk header after the JSON chunk");
        uint32_t length = load_u32(data + pos);
        uint32_t type = load_u32(data + pos + 4);
        pos += 8;
        if (type == kChunkJson) return glb_refused("second JSON chunk");
        if (type != kChunkBin) return glb_refused("unknown chunk type after the JSON chunk");
        if (length > size - pos) return glb_refused("BIN chunk length exceeds the file");
        bin_data = data + pos;
        bin_length = length;
    }

    auto json = parse_json_text(json_data, json_length);
    if (!json) return Error("Failed to parse GLB JSON chunk", json.take_error());

    GlbData glb;
    glb.json = std::move(*json);
    if (bin_length > 0) glb.bin.assign(bin_data, bin_data + bin_length);
    return glb;
}

Result<GlbData> read_glb(const std::string& path, const ImportOptions& options) {
    std::string ext = lowercase_extension(path);
    if (ext.size() == 3) {
        if (ext == "glb") {
            auto bytes = read_file_bytes(path);
            if (!bytes) return Error("Failed to read " + path, bytes.take_error());
            return parse_glb_bytes(bytes->data(), bytes->size());
        }
        if (ext == "stl") return read_stl(path);
        if (ext == "obj") return read_obj(path);
        if (ext == "3mf") return read_3mf(path, options);
    }
    return Error("Unsupported format: ." + ext + kSupportedFormats);
}

Result<std::vector<uint8_t>> assemble_glb_bytes(const GlbData& glb) {
    auto text = serialize_json(glb.json);
    if (!text) return text.take_error();

    auto pad4 = [](uint64_t n) { return (n + 3) & ~uint64_t{3}; };
    const uint64_t json_padded = pad4(text->size());
    const bool with_bin = !glb.bin.empty();
    const uint64_t bin_padded = with_bin ? pad4(glb.bin.size()) : 0;
    const uint64_t total = 12 + 8 + json_padded + (with_bin ? 8 + bin_padded : 0);
    if (total > UINT32_MAX) {
        return Error("Failed to serialize GLB", Error("file of " + std::to_string(total) +
                                                      " bytes exceeds the 4 GiB limit of the format"));
    }

    std::vector<uint8_t> out;
    try {
        out.assign(static_cast<size_t>(total), 0);
    } catch (const std::bad_alloc&) {
        return Error("Failed to serialize GLB", Error("out of memory"));
    }
    uint8_t* p = out.data();
    store_u32(p, kMagicGltf);
    store_u32(p + 4, 2);
    store_u32(p + 8, static_cast<uint32_t>(total));
    store_u32(p + 12, static_cast<uint32_t>(json_padded));
    store_u32(p + 16, kChunkJson);
    std::memcpy(p + 20, text->data(), text->size());
    std::memset(p + 20 + text->size(), ' ', json_padded - text->size());
    if (with_bin) {
        uint8_t* chunk = p + 20 + json_padded;
        store_u32(chunk, static_cast<uint32_t>(bin_padded));
        store_u32(chunk + 4, kChunkBin);
        std::memcpy(chunk + 8, glb.bin.data(), glb.bin.size());  // zero padding already in place
    }
    return out;
}

Result<void> write_glb(const GlbData& glb, const std::string& path, FileMode mode) {
    auto bytes = assemble_glb_bytes(glb);
    if (!bytes) return bytes.take_error();
    auto written = write_file_atomically(path, *bytes, mode);
    if (!written) return Error("Failed to write " + path, written.take_error());
    return {};
}

}  // namespace quelt_optimizer
