/*
 * Collects the objects, meshes, components and build items of 3MF model parts by walking their raw
 * bytes from front to back. A recognised tag is cut out up to the next '>', and substring searches
 * read its attributes into the caller's table. The table outlives a scan, so several parts can add
 * to one object, while the flags for being inside an object or the build section start afresh with
 * each part. Missing or malformed attributes become 0 or the identity transform instead of an
 * error.
 */
#include "glb/threemf_scanner.hpp"

#include "glb/number_text.hpp"

namespace quelt_optimizer::threemf {
namespace {

// The bytes between the double quotes after the first occurrence of `name`
// (which ends in '=') in the tag; empty when not found or not closed.
std::string_view attribute_value(std::string_view tag, std::string_view name, bool& found) {
    found = false;
    size_t at = 0;
    for (;;) {
        at = tag.find(name, at);
        if (at == std::string_view::npos) return {};
        // The pattern is the name immediately followed by a double quote.
        if (at + name.size() < tag.size() && tag[at + name.size()] == '"') break;
        // The name was followed by something other than a quote; moving on one byte lets the
        // search reach a later occurrence.
        ++at;
    }
    found = true;
    size_t start = at + name.size() + 1;
    size_t end = tag.find('"', start);
    // `found` stays true here, so the caller sees an unclosed value as present but empty.
    if (end == std::string_view::npos) return {};
    return tag.substr(start, end - start);
}

// Reads the leading decimal digits and stops at the first other byte: "12a" gives 12, while "-1"
// and a missing attribute both give 0.
uint32_t number_attribute(std::string_view tag, std::string_view name) {
    bool found = false;
    std::string_view value = attribute_value(tag, name, found);
    uint32_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        n = n * 10u + static_cast<uint32_t>(c - '0');  // wraps modulo 2^32 on purpose
    }
    return n;
}

float float_attribute(std::string_view tag, std::string_view name) {
    bool found = false;
    std::string_view value = attribute_value(tag, name, found);
    if (auto v = parse_f32(value)) return *v;
    return 0.0f;
}

}  // namespace

Transform parse_transform_attr(std::string_view tag) {
    bool found = false;
    std::string_view value = attribute_value(tag, "transform=", found);
    if (!found) return kIdentity;
    if (!is_valid_utf8(value)) return kIdentity;
    Transform m{};
    int count = 0;
    for_each_piece(value, [&](std::string_view piece) {
        if (auto v = parse_f32(piece)) {
            if (count < 12) m[static_cast<size_t>(count)] = *v;
            // Counting goes on past 12 although nothing more is stored, so a list of 13 numbers
            // ends as the identity and not as its first 12. Pieces that do not parse are not
            // counted.
            ++count;
        }
    });
    return count == 12 ? m : kIdentity;
}

// Multiplies the two as 4x4 matrices whose unstored last column is 0 0 0 1. With a shift by 1
// along x as `k` and a scale by 2 as `m`, out[9] is 1 * 2 + 0 = 2, because the shift is scaled
// too; the other order would give 1.
Transform compose(const Transform& k, const Transform& m) {
    auto at = [](const Transform& t, int r, int c) { return t[static_cast<size_t>(r * 3 + c)]; };
    Transform out{};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            out[static_cast<size_t>(r * 3 + c)] = at(k, r, 0) * at(m, 0, c) + at(k, r, 1) * at(m, 1, c) + at(k, r, 2) * at(m, 2, c);
        }
        out[static_cast<size_t>(9 + c)] =
            at(k, 3, 0) * at(m, 0, c) + at(k, 3, 1) * at(m, 1, c) + at(k, 3, 2) * at(m, 2, c) + at(m, 3, c);
    }
    return out;
}

Vec3f apply(const Transform& m, const Vec3f& p) {
    return {m[0] * p[0] + m[3] * p[1] + m[6] * p[2] + m[9],
            m[1] * p[0] + m[4] * p[1] + m[7] * p[2] + m[10],
            m[2] * p[0] + m[5] * p[1] + m[8] * p[2] + m[11]};
}

void scan_model_part(std::string_view part, ModelTable& table) {
    bool in_object = false;
    bool in_build = false;
    ModelObject* current = nullptr;
    uint32_t current_id = 0;

    enum class Opening { EndObject, EndBuild, Object, Build, Vertex, Triangle, Component, Item, None };
    // The space after a name tells "<vertex " from "<vertices>" and "<object " from "<objects>".
    auto match = [&](size_t p) {
        std::string_view rest = part.substr(p + 1);
        if (rest.starts_with("/object")) return Opening::EndObject;
        if (rest.starts_with("/build")) return Opening::EndBuild;
        if (rest.starts_with("object ")) return Opening::Object;
        if (rest.starts_with("build>") || rest.starts_with("build ")) return Opening::Build;
        if (rest.starts_with("vertex ")) return Opening::Vertex;
        if (rest.starts_with("triangle ")) return Opening::Triangle;
        if (rest.starts_with("component ")) return Opening::Component;
        if (rest.starts_with("item ")) return Opening::Item;
        return Opening::None;
    };

    size_t p = 0;
    while (p < part.size()) {
        if (part[p] != '<') {
            ++p;
            continue;
        }
        Opening opening = match(p);
        // Decided before the search for '>', so an unrecognised '<' that is never closed does not
        // end the scan.
        const bool skipped = opening == Opening::None ||
                             ((opening == Opening::Vertex || opening == Opening::Triangle ||
                               opening == Opening::Component) && !in_object) ||
                             (opening == Opening::Item && !in_build);
        if (skipped) {
            ++p;
            continue;
        }
        size_t close = part.find('>', p);
        // A tag cut off by the end of the part stops the scan; everything added before it stays in
        // the table.
        if (close == std::string_view::npos) return;
        std::string_view tag = part.substr(p, close - p + 1);
        switch (opening) {
            case Opening::EndObject: in_object = false; break;
            case Opening::EndBuild: in_build = false; break;
            case Opening::Object: {
                // The leading space keeps the search from matching the end of a longer name such
                // as "pid=".
                current_id = number_attribute(tag, " id=");
                if (table.find(current_id) == nullptr) {
                    // The size is taken before the push, so it is the index the new record will
                    // get.
                    table.index_of.emplace(current_id, table.objects.size());
                    table.objects.push_back(ModelObject{current_id, {}, {}, {}});
                }
                in_object = true;
                break;
            }
            case Opening::Build: in_build = true; break;
            case Opening::Vertex:
                // Never null: `in_object` is set only once a record for `current_id` exists. The
                // lookup is repeated because a growing `objects` vector may move its records.
                current = table.find(current_id);
                current->vertices.push_back(
                    {float_attribute(tag, "x="), float_attribute(tag, "y="), float_attribute(tag, "z=")});
                break;
            case Opening::Triangle:
                current = table.find(current_id);
                current->triangles.push_back(
                    {number_attribute(tag, "v1="), number_attribute(tag, "v2="), number_attribute(tag, "v3=")});
                break;
            case Opening::Component:
                current = table.find(current_id);
                current->components.push_back({number_attribute(tag, "objectid="), parse_transform_attr(tag)});
                break;
            case Opening::Item:
                table.items.push_back({number_attribute(tag, "objectid="), parse_transform_attr(tag)});
                break;
            case Opening::None: break;
        }
        p = close + 1;
    }
}

}  // namespace quelt_optimizer::threemf
