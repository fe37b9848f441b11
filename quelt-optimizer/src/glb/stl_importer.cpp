// STL, converted from Z-up to glTF's Y-up: (x, y, z) -> (x, z, -y). Binary
// first: a file whose size matches its facet count is binary, even when its
// header starts with "solid" as some binary writers' do. Only a file that
// fails that check, starts with "solid" and holds no byte that text never
// holds is parsed as the text form; any other is a binary file cut short.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include <tbb/parallel_for.h>

#include "glb/file_io.hpp"
#include "glb/glb.hpp"
#include "glb/imported_mesh.hpp"
#include "glb/number_text.hpp"

namespace quelt_optimizer {
namespace {

Vec3f load_converted(const uint8_t* p) {
    float v[3];
    std::memcpy(v, p, 12);
    return {v[0], v[2], -v[1]};
}

Vec3f converted(const Vec3f& v) { return {v[0], v[2], -v[1]}; }

// Many writers leave the facet normal zero; such a facet gets its face
// normal so that it neither bakes dark nor shades black.
Vec3f mended_normal(const Vec3f& normal, const Vec3f (&p)[3]) {
    const float squared = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
    if (squared == 0.0f || !std::isfinite(squared)) {
        Vec3f face{};
        if (unit_face_normal(p[0], p[1], p[2], face)) return face;
    }
    return normal;
}

struct Facet {
    Vec3f normal;
    Vec3f p[3];
};

Result<GlbData> build_document(const std::vector<Facet>& facets) {
    auto builder = ImportedMeshBuilder::create(3 * uint64_t{facets.size()}, kNoIndexList);
    if (!builder) return builder.take_error();
    for (size_t i = 0; i < facets.size(); ++i) {
        const Vec3f normal = mended_normal(facets[i].normal, facets[i].p);
        for (int k = 0; k < 3; ++k) {
            builder->set_position(3 * i + k, facets[i].p[k]);
            builder->set_normal(3 * i + k, normal);
        }
    }
    return std::move(*builder).finish();
}

bool is_ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The white-space separated words of one line, into a list that is reused
// from line to line. No keyword line has more than five words, so reading
// stops at the sixth: a line of millions of words costs no memory, and
// answers false so that the caller names it.
constexpr size_t kMostWordsOnALine = 5;

bool split_words(std::string_view line, std::vector<std::string_view>& words) {
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        if (i > start) {
            if (words.size() == kMostWordsOnALine) return false;
            words.push_back(line.substr(start, i - start));
        }
    }
    return true;
}

// Bytes that no text file holds: NUL and the control bytes other than tab,
// line feed, vertical tab, form feed and carriage return. A file with one of
// them is the binary form, whatever its header says.
bool has_binary_bytes(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 && (c < 0x09 || c > 0x0D);
    });
}

// The text form starts with the word "solid", after any white space.
bool looks_like_text(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const std::string_view rest = text.substr(i);
    return rest.size() >= 5 && same_word(rest.substr(0, 5), "solid") &&
           (rest.size() == 5 || is_ascii_space(rest[5]));
}

Error text_error(size_t line, const std::string& what) {
    return Error("STL text line " + std::to_string(line) + ": " + what);
}

// "KEYWORD x y z" into `out`, converted to Y-up; NaN and infinity are read
// (the caller decides whether it takes them).
bool read_triple(const std::vector<std::string_view>& words, size_t first, Vec3f& out) {
    if (words.size() != first + 3) return false;
    Vec3f v{};
    for (int k = 0; k < 3; ++k) {
        auto f = parse_f32(words[first + k]);
        if (!f) return false;
        v[k] = *f;
    }
    out = converted(v);
    return true;
}

// solid NAME / facet normal x y z / outer loop / vertex x y z (three times) /
// endloop / endfacet / ... / endsolid NAME, in any letter case, any number of
// solids one after the other. A missing last "endsolid" is forgiven: files
// cut short after a whole facet are common.
Result<GlbData> parse_stl_text(std::string_view text, const ImportOptions& options) {
    enum class State { Outside, InSolid, InFacet, InLoop, AfterLoop };
    State state = State::Outside;
    std::vector<Facet> facets;
    Facet facet{};
    int vertices = 0;
    size_t line_number = 0;
    size_t start = 0;
    std::vector<std::string_view> words;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const bool whole = split_words(text.substr(start, end - start), words);
        start = end + 1;
        ++line_number;
        if (!whole) return text_error(line_number, "too many words for an STL keyword line");
        if (words.empty()) continue;
        const std::string_view keyword = words[0];
        switch (state) {
            case State::Outside:
                if (!same_word(keyword, "solid")) return text_error(line_number, "expected \"solid\"");
                state = State::InSolid;
                break;
            case State::InSolid:
                if (same_word(keyword, "endsolid")) {
                    state = State::Outside;
                } else if (same_word(keyword, "facet") && words.size() > 1 && same_word(words[1], "normal")) {
                    if (!read_triple(words, 2, facet.normal)) {
                        return text_error(line_number, "expected \"facet normal x y z\"");
                    }
                    state = State::InFacet;
                } else {
                    return text_error(line_number, "expected \"facet normal\" or \"endsolid\"");
                }
                break;
            case State::InFacet:
                if (words.size() != 2 || !same_word(keyword, "outer") || !same_word(words[1], "loop")) {
                    return text_error(line_number, "expected \"outer loop\"");
                }
                state = State::InLoop;
                vertices = 0;
                break;
            case State::InLoop:
                if (same_word(keyword, "vertex") && vertices < 3) {
                    if (!read_triple(words, 1, facet.p[vertices])) {
                        return text_error(line_number, "expected \"vertex x y z\"");
                    }
                    // No glTF tool takes a position that is not a number.
                    if (!is_finite(facet.p[vertices])) {
                        return text_error(line_number, "a vertex coordinate is not a finite number");
                    }
                    ++vertices;
                } else if (same_word(keyword, "endloop") && vertices == 3) {
                    state = State::AfterLoop;
                } else {
                    return text_error(line_number, vertices < 3 ? "expected \"vertex x y z\"" : "expected \"endloop\"");
                }
                break;
            case State::AfterLoop:
                if (!same_word(keyword, "endfacet")) return text_error(line_number, "expected \"endfacet\"");
                facets.push_back(facet);
                state = State::InSolid;
                break;
        }
    }
    if (state != State::Outside && state != State::InSolid) {
        return text_error(line_number, "the file ends inside a facet");
    }
    if (auto fits = check_vertex_budget("STL", 3 * uint64_t{facets.size()}, options); !fits) return fits.take_error();
    return build_document(facets);
}

}  // namespace

Result<GlbData> parse_stl_bytes(const uint8_t* data, size_t size, const ImportOptions& options) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A binary file cut short whose header starts with "solid" must not pass
    // for a text file without facets.
    const auto is_text = [&] { return looks_like_text(text) && !has_binary_bytes(text); };
    if (size < 84) {
        if (is_text()) return parse_stl_text(text, options);
        return Error("STL file too small");
    }
    uint32_t n = 0;
    std::memcpy(&n, data + 80, 4);
    const uint64_t required = 84 + 50 * uint64_t{n};
    if (size < required) {
        if (is_text()) return parse_stl_text(text, options);
        return Error("STL truncated: expected " + std::to_string(required) + " bytes, got " + std::to_string(size));
    }
    auto builder = ImportedMeshBuilder::create(3 * uint64_t{n}, kNoIndexList);
    if (!builder) return builder.take_error();
    // Facets are independent: runs of them are converted on the worker pool,
    // each run with its own bounds, merged in file order.
    constexpr uint64_t kRun = 1 << 16;
    const size_t runs = static_cast<size_t>((n + kRun - 1) / kRun);
    std::vector<Bounds3f> bounds(runs);
    std::vector<uint64_t> first_not_finite(runs, UINT64_MAX);
    tbb::parallel_for(size_t{0}, runs, [&](size_t run) {
        const uint64_t end = std::min<uint64_t>(n, (run + 1) * kRun);
        for (uint64_t i = run * kRun; i < end; ++i) {
            const uint8_t* facet = data + 84 + 50 * i;
            const Vec3f p[3] = {load_converted(facet + 12), load_converted(facet + 24), load_converted(facet + 36)};
            if (first_not_finite[run] == UINT64_MAX && !(is_finite(p[0]) && is_finite(p[1]) && is_finite(p[2]))) {
                first_not_finite[run] = i;
            }
            const Vec3f normal = mended_normal(load_converted(facet), p);
            for (int k = 0; k < 3; ++k) {
                builder->set_position(3 * i + k, p[k], bounds[run]);
                builder->set_normal(3 * i + k, normal);
            }
        }
    });
    for (uint64_t facet : first_not_finite) {
        if (facet != UINT64_MAX) {
            return Error("STL facet " + std::to_string(facet + 1) + ": a vertex coordinate is not a finite number");
        }
    }
    for (const Bounds3f& run : bounds) builder->include_bounds(run);
    return std::move(*builder).finish();
}

Result<GlbData> read_stl(const std::string& path, const ImportOptions& options) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return Error("Failed to read " + path, bytes.take_error());
    return parse_stl_bytes(bytes->data(), bytes->size(), options);
}

}  // namespace quelt_optimizer
