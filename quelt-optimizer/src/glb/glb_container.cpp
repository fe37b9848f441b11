#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "glb/file_descriptor.hpp"
#include "glb/file_io.hpp"
#include "glb/glb.hpp"
#include "glb/huge_pages.hpp"
#include "glb/json_text.hpp"
#include "glb/number_text.hpp"

namespace quelt_optimizer {
namespace {

constexpr uint32_t kMagicGltf = 0x46546C67;  // "glTF"
constexpr uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr uint32_t kChunkBin = 0x004E4942;   // "BIN\0"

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

namespace {

// Where the chunks of a GLB file of `size` bytes lie. Reads only the bytes
// before the binary chunk's data (header, JSON chunk, binary chunk header),
// so a reader may hold just those.
struct Framing {
    size_t json_offset = 0;
    size_t json_length = 0;
    size_t bin_offset = 0;
    size_t bin_length = 0;
};

Result<Framing> glb_framing(const uint8_t* data, size_t size) {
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
    Framing framing;
    framing.json_offset = pos;
    framing.json_length = json_length;
    pos += json_length;

    if (pos != size) {
        if (size - pos < 8) return glb_refused("truncated chunk header after the JSON chunk");
        uint32_t length = load_u32(data + pos);
        uint32_t type = load_u32(data + pos + 4);
        pos += 8;
        if (type == kChunkJson) return glb_refused("second JSON chunk");
        if (type != kChunkBin) return glb_refused("unknown chunk type after the JSON chunk");
        if (length > size - pos) return glb_refused("BIN chunk length exceeds the file");
        framing.bin_offset = pos;
        framing.bin_length = length;
    }
    return framing;
}

// The bytes `read` puts into the binary chunk (already sized) decide nothing
// else, so the container's JSON is parsed from `data` alone.
template <class ReadBin>
Result<GlbData> assemble_container(const uint8_t* data, const Framing& framing, ReadBin&& read_bin) {
    auto json = parse_json_text(data + framing.json_offset, framing.json_length);
    if (!json) return Error("Failed to parse GLB JSON chunk", json.take_error());

    GlbData glb;
    glb.json = std::move(*json);
    if (framing.bin_length > 0) {
        glb.bin.reserve(framing.bin_length);
        prefer_huge_pages(glb.bin.data(), framing.bin_length);
        if (!read_bin(glb.bin)) return Error("the file changed while it was read");
    }
    return glb;
}

bool read_exactly(int fd, uint8_t* out, size_t length, uint64_t offset) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// A large GLB file is read in two steps, its binary chunk straight into the
// container, so that the chunk is copied once (not into a file buffer and
// then again into the container). Everything else (small files, pipes,
// broken framing) takes the whole-file path, which has the messages.
Result<GlbData> read_glb_file(const std::string& path) {
    constexpr uint64_t kDirectFrom = uint64_t{1} << 20;
    auto whole_file = [&]() -> Result<GlbData> {
        auto bytes = read_file_bytes(path);
        if (!bytes) return Error("Failed to read " + path, bytes.take_error());
        return parse_glb_bytes(bytes->data(), bytes->size());
    };
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < kDirectFrom) {
        return whole_file();
    }
    const auto size = static_cast<size_t>(st.st_size);
    uint8_t header[20];
    if (!read_exactly(fd.get(), header, sizeof header, 0)) return whole_file();
    const size_t head_length = std::min<size_t>(size, 28 + size_t{load_u32(header + 12)});
    std::vector<uint8_t> head(head_length);
    if (!read_exactly(fd.get(), head.data(), head_length, 0)) return whole_file();
    auto framing = glb_framing(head.data(), size);
    if (!framing) return whole_file();
    bool changed = false;
    auto glb = assemble_container(head.data(), *framing, [&](std::vector<uint8_t>& bin) {
        bin.resize(framing->bin_length);
        changed = !read_exactly(fd.get(), bin.data(), bin.size(), framing->bin_offset);
        return !changed;
    });
    // Shortened meanwhile: the whole-file path reads what is there now.
    if (changed) return whole_file();
    return glb;
}

}  // namespace

Result<GlbData> parse_glb_bytes(const uint8_t* data, size_t size) {
    auto framing = glb_framing(data, size);
    if (!framing) return framing.take_error();
    return assemble_container(data, *framing, [&](std::vector<uint8_t>& bin) {
        bin.assign(data + framing->bin_offset, data + framing->bin_offset + framing->bin_length);
        return true;
    });
}

Result<GlbData> read_glb(const std::string& path, const ImportOptions& options) {
    std::string ext = lowercase_extension(path);
    if (ext.size() == 3) {
        if (ext == "glb") return read_glb_file(path);
        if (ext == "stl") return read_stl(path, options);
        if (ext == "obj") return read_obj(path, options);
        if (ext == "3mf") return read_3mf(path, options);
    }
    std::string supported;
    for (std::string_view readable : kReadableExtensions) {
        supported += supported.empty() ? " (supported: ." : ", .";
        supported += readable;
    }
    return Error("Unsupported format: ." + ext + supported + ")");
}

namespace {

// Everything of a GLB file before the binary chunk's data: the file header,
// the JSON chunk, and the binary chunk's header when there is a chunk. What
// follows is `bin` itself and `bin_padding` zero bytes.
struct GlbHead {
    std::vector<uint8_t> bytes;
    size_t bin_padding = 0;
};

Result<GlbHead> glb_head(const GlbData& glb) {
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

    GlbHead head;
    head.bin_padding = static_cast<size_t>(bin_padded - glb.bin.size());
    try {
        head.bytes.assign(static_cast<size_t>(20 + json_padded + (with_bin ? 8 : 0)), 0);
    } catch (const std::bad_alloc&) {
        return Error("Failed to serialize GLB", Error("out of memory"));
    }
    uint8_t* p = head.bytes.data();
    store_u32(p, kMagicGltf);
    store_u32(p + 4, 2);
    store_u32(p + 8, static_cast<uint32_t>(total));
    store_u32(p + 12, static_cast<uint32_t>(json_padded));
    store_u32(p + 16, kChunkJson);
    std::memcpy(p + 20, text->data(), text->size());
    std::memset(p + 20 + text->size(), ' ', json_padded - text->size());
    if (with_bin) {
        store_u32(p + 20 + json_padded, static_cast<uint32_t>(bin_padded));
        store_u32(p + 24 + json_padded, kChunkBin);
    }
    return head;
}

constexpr uint8_t kZeros[3] = {0, 0, 0};

}  // namespace

Result<std::vector<uint8_t>> assemble_glb_bytes(const GlbData& glb) {
    auto head = glb_head(glb);
    if (!head) return head.take_error();
    std::vector<uint8_t> out = std::move(head->bytes);
    try {
        out.insert(out.end(), glb.bin.begin(), glb.bin.end());
        out.insert(out.end(), kZeros, kZeros + head->bin_padding);
    } catch (const std::bad_alloc&) {
        return Error("Failed to serialize GLB", Error("out of memory"));
    }
    return out;
}

Result<void> write_glb(const GlbData& glb, const std::string& path, FileMode mode) {
    auto head = glb_head(glb);
    if (!head) return head.take_error();
    // The binary chunk goes from the container to the file as it is: a large
    // model is never copied into a second buffer on its way out.
    const std::span<const uint8_t> pieces[] = {head->bytes, glb.bin, {kZeros, head->bin_padding}};
    auto written = write_file_atomically(path, pieces, mode);
    if (!written) return Error("Failed to write " + path, written.take_error());
    return {};
}

}  // namespace quelt_optimizer
