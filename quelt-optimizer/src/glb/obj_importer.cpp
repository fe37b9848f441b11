// Wavefront OBJ: positions, normals and faces only; every face corner becomes
// its own vertex of one unindexed triangle list. Only ASCII keywords and
// numbers are read, so names and comments in any 8-bit encoding (old
// exporters write Latin-1) do not matter.
#include <algorithm>
#include <string_view>
#include <vector>

#include <tbb/parallel_for.h>

#include "glb/file_io.hpp"
#include "glb/glb.hpp"
#include "glb/imported_mesh.hpp"
#include "glb/number_text.hpp"

namespace quelt_optimizer {
namespace {

// A corner's normal reference that matches nothing (a missing reference, or
// one that wrapped around from 0) behaves like an out-of-range one.
constexpr uint64_t kNoNormal = UINT64_MAX;

struct Corner {
    uint64_t position;
    uint64_t normal;
};

bool read_vector(std::string_view rest, Vec3f& out) {
    int found = 0;
    for_each_piece(rest, [&](std::string_view piece) {
        if (found == 3) return;
        if (auto v = parse_f32(piece)) out[found++] = *v;
    });
    return found == 3;
}

Corner read_corner(std::string_view token) {
    // Parts split at every "/": position / texture coordinate / normal.
    size_t first_slash = token.find('/');
    std::string_view first = token.substr(0, first_slash);
    Corner corner{0, kNoNormal};
    if (auto n = parse_u64(first)) corner.position = *n - 1;  // wraps: "0" refers to nothing
    if (first_slash != std::string_view::npos) {
        size_t second_slash = token.find('/', first_slash + 1);
        if (second_slash != std::string_view::npos) {
            std::string_view third = token.substr(second_slash + 1);
            third = third.substr(0, third.find('/'));
            if (!third.empty()) {
                if (auto n = parse_u64(third)) corner.normal = *n - 1;
            }
        }
    }
    return corner;
}

// UTF-16 text (with a byte order mark, or ASCII with a zero byte beside each
// character) reads as no geometry at all; it deserves its own message.
bool looks_like_utf16(std::string_view text) {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
    if (text.size() < 2) return false;
    const bool first_zero = text[0] == '\0', second_zero = text[1] == '\0';
    return first_zero != second_zero;
}

// Large files are parsed in pieces that end at line ends, on the worker
// pool: first each piece's positions and normals and its number of
// triangles; then, with the vertex lists joined in file order, each piece's
// faces straight into the mesh from the piece's first triangle on. Face
// references are absolute (resolved against the whole file's lists, as a
// serial parse does after reading everything), and bounds are merged in file
// order, so the document is the serial parse's, byte for byte.
constexpr size_t kPieceBytes = size_t{1} << 22;

struct Piece {
    std::string_view text;
    std::vector<Vec3f> positions;
    std::vector<Vec3f> normals;
    uint64_t triangles = 0;
    uint64_t first_triangle = 0;
    Bounds3f bounds;
    uint64_t first_not_finite = UINT64_MAX;  // the lowest used position that is not a number
};

std::vector<Piece> split_at_line_ends(std::string_view text) {
    std::vector<Piece> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.size();
        if (text.size() - start > kPieceBytes) {
            const size_t line_end = text.find('\n', start + kPieceBytes);
            if (line_end != std::string_view::npos) end = line_end + 1;
        }
        pieces.emplace_back().text = text.substr(start, end - start);
        start = end;
    }
    return pieces;
}

template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    size_t line_start = 0;
    while (line_start < text.size()) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        std::string_view line = trim_unicode_space(text.substr(line_start, line_end - line_start));
        line_start = line_end + 1;
        if (line.size() > 1) fn(line);
    }
}

void read_vertices(Piece& piece) {
    for_each_line(piece.text, [&](std::string_view line) {
        if (line.starts_with("v ")) {
            Vec3f v{};
            if (read_vector(line.substr(2), v)) piece.positions.push_back(v);
        } else if (line.starts_with("vn ")) {
            Vec3f v{};
            if (read_vector(line.substr(3), v)) piece.normals.push_back(v);
        } else if (line.starts_with("f ")) {
            uint64_t corners = 0;
            for_each_piece(line.substr(2), [&](std::string_view) { ++corners; });
            if (corners >= 3) piece.triangles += corners - 2;
        }
    });
}

struct VertexLists {
    std::vector<Vec3f> positions;
    std::vector<Vec3f> normals;
};

void write_triangle(const Corner (&corners)[3], const VertexLists& lists, size_t first_vertex,
                    ImportedMeshBuilder& builder, Piece& piece) {
    const Vec3f origin{0.0f, 0.0f, 0.0f};
    const Vec3f up{0.0f, 1.0f, 0.0f};
    Vec3f p[3];
    for (int k = 0; k < 3; ++k) {
        p[k] = corners[k].position < lists.positions.size() ? lists.positions[corners[k].position] : origin;
        if (!is_finite(p[k])) piece.first_not_finite = std::min(piece.first_not_finite, corners[k].position);
        builder.set_position(first_vertex + k, p[k], piece.bounds);
    }
    // Corners without a usable normal get the face normal, computed once per
    // triangle and only when needed. A normal that is not a number is no
    // more usable than a missing one.
    bool face_normal_known = false;
    Vec3f face_normal = up;
    for (int k = 0; k < 3; ++k) {
        if (corners[k].normal < lists.normals.size() && is_finite(lists.normals[corners[k].normal])) {
            builder.set_normal(first_vertex + k, lists.normals[corners[k].normal]);
            continue;
        }
        if (!face_normal_known) {
            if (!unit_face_normal(p[0], p[1], p[2], face_normal)) face_normal = up;
            face_normal_known = true;
        }
        builder.set_normal(first_vertex + k, face_normal);
    }
}

void write_faces(Piece& piece, const VertexLists& lists, ImportedMeshBuilder& builder) {
    std::vector<Corner> face;
    size_t vertex = static_cast<size_t>(3 * piece.first_triangle);
    for_each_line(piece.text, [&](std::string_view line) {
        if (!line.starts_with("f ")) return;
        face.clear();
        for_each_piece(line.substr(2), [&](std::string_view token) { face.push_back(read_corner(token)); });
        for (size_t k = 1; k + 1 < face.size(); ++k) {
            const Corner triangle[3] = {face[0], face[k], face[k + 1]};
            write_triangle(triangle, lists, vertex, builder, piece);
            vertex += 3;
        }
    });
}

// The line of the file that gave position `index` (counted from 0): only
// looked for when a file is refused, so a serial scan is fine.
uint64_t line_of_position(std::string_view text, uint64_t index) {
    uint64_t line_number = 0, positions = 0;
    size_t line_start = 0;
    while (line_start < text.size()) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        const std::string_view line = trim_unicode_space(text.substr(line_start, line_end - line_start));
        line_start = line_end + 1;
        ++line_number;
        Vec3f v{};
        if (line.size() > 1 && line.starts_with("v ") && read_vector(line.substr(2), v) && positions++ == index) break;
    }
    return line_number;
}

}  // namespace

Result<GlbData> parse_obj_bytes(const uint8_t* data, size_t size, const std::string& path,
                                const ImportOptions& options) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (looks_like_utf16(text)) {
        return Error("Failed to read " + path, Error("the file is UTF-16 text; save it as UTF-8 or ASCII"));
    }

    std::vector<Piece> pieces = split_at_line_ends(text);
    tbb::parallel_for(size_t{0}, pieces.size(), [&](size_t i) { read_vertices(pieces[i]); });

    VertexLists lists;
    uint64_t triangles = 0;
    size_t position_count = 0, normal_count = 0;
    for (Piece& piece : pieces) {
        piece.first_triangle = triangles;
        triangles += piece.triangles;
        position_count += piece.positions.size();
        normal_count += piece.normals.size();
    }
    if (position_count == 0 || triangles == 0) return Error("OBJ file has no geometry");
    // Every corner becomes a vertex: one long face line can ask for far more
    // memory than the file's size.
    if (auto fits = check_vertex_budget("OBJ", 3 * triangles, options); !fits) return fits.take_error();
    lists.positions.reserve(position_count);
    lists.normals.reserve(normal_count);
    for (Piece& piece : pieces) {
        lists.positions.insert(lists.positions.end(), piece.positions.begin(), piece.positions.end());
        lists.normals.insert(lists.normals.end(), piece.normals.begin(), piece.normals.end());
        piece.positions = {};
        piece.normals = {};
    }

    auto builder = ImportedMeshBuilder::create(3 * triangles, kNoIndexList);
    if (!builder) return Error("Failed to read " + path, builder.take_error());
    tbb::parallel_for(size_t{0}, pieces.size(), [&](size_t i) { write_faces(pieces[i], lists, *builder); });
    uint64_t first_not_finite = UINT64_MAX;
    for (const Piece& piece : pieces) first_not_finite = std::min(first_not_finite, piece.first_not_finite);
    if (first_not_finite != UINT64_MAX) {
        // No glTF tool takes a position that is not a number.
        return Error("OBJ line " + std::to_string(line_of_position(text, first_not_finite)) +
                     ": a vertex coordinate is not a finite number");
    }
    for (const Piece& piece : pieces) builder->include_bounds(piece.bounds);
    return std::move(*builder).finish();
}

Result<GlbData> read_obj(const std::string& path, const ImportOptions& options) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return Error("Failed to read " + path, bytes.take_error());
    return parse_obj_bytes(bytes->data(), bytes->size(), path, options);
}

}  // namespace quelt_optimizer
