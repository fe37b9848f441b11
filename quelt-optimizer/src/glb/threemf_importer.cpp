// 3MF packages: the build is flattened into one indexed triangle list, turned
// from Z-up to Y-up, with area-weighted smooth normals.
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

#include "glb/file_io.hpp"
#include "glb/glb.hpp"
#include "glb/imported_mesh.hpp"
#include "glb/threemf_scanner.hpp"

namespace quelt_optimizer {
namespace {

using threemf::ModelTable;
using threemf::Transform;

// Components may reference each other in cycles or branch heavily, so a tiny
// package could ask for astronomically many instances. Cycles are cut (an
// object already on the current chain is not entered again), and the whole
// build is counted before anything is copied, against the caller's budget.
constexpr int kMaxDepth = 32;
constexpr uint64_t kMaxInstances = uint64_t{1} << 20;

struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The one walk over the build: from each build item down its components.
// `visit` sees every object instance with its placement (null: in place).
template <class Visit>
struct BuildWalk {
    ModelTable& table;
    Visit& visit;
    std::vector<uint32_t> chain;  // object ids from the build item down
    uint64_t instances = 0;
    bool too_many_instances = false;

    void resolve(uint32_t id, const Transform& m, int depth) {
        if (too_many_instances) return;
        if (depth > kMaxDepth || table.objects.empty()) return;
        threemf::ModelObject* object = table.find(id);
        if (object == nullptr) return;
        for (uint32_t on_chain : chain) {
            if (on_chain == id) return;
        }
        if (++instances > kMaxInstances) {
            too_many_instances = true;
            return;
        }
        visit(*object, &m);
        chain.push_back(id);
        for (const threemf::ObjectComponent& component : object->components) {
            resolve(component.object_id, threemf::compose(component.transform, m), depth + 1);
        }
        chain.pop_back();
    }
};

// Visits every object instance of the build; without build items, every
// object once in place.
template <class Visit>
Result<void> walk_build(ModelTable& table, Visit&& visit) {
    if (table.items.empty()) {
        for (const threemf::ModelObject& object : table.objects) visit(object, nullptr);
        return {};
    }
    BuildWalk<Visit> walk{table, visit, {}, 0, false};
    for (const threemf::BuildItem& item : table.items) walk.resolve(item.object_id, item.transform, 0);
    if (walk.too_many_instances) {
        return Error("3MF build too large: more than " + std::to_string(kMaxInstances) + " object instances");
    }
    return {};
}

// Inflates one model part. `used` counts the model data inflated so far in
// this package; all parts together stay within kMax3mfModelBytes. The size
// an entry claims for itself is only used to refuse early.
Result<std::vector<uint8_t>> read_entry(zip_t* archive, const std::string& name, uint64_t& used) {
    const uint64_t room = kMax3mfModelBytes - used;
    auto too_large = [&](const std::string& how_much) {
        return Error("3MF model data too large: " + name + how_much + ", beyond the limit of " +
                     std::to_string(kMax3mfModelBytes) + " bytes of model data per package");
    };
    std::vector<uint8_t> content;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, name.c_str(), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
        if (stat.size > room) return too_large(" inflates to " + std::to_string(stat.size) + " bytes");
        content.reserve(static_cast<size_t>(stat.size));
    }
    Entry entry(zip_fopen(archive, name.c_str(), 0));
    if (!entry) return Error("Failed to read " + name + " from 3MF", Error(zip_strerror(archive)));
    uint8_t chunk[65536];
    for (;;) {
        zip_int64_t n = zip_fread(entry.get(), chunk, sizeof chunk);
        if (n < 0) return Error("Failed to decompress " + name, Error(zip_file_strerror(entry.get())));
        if (n == 0) break;
        if (content.size() + static_cast<uint64_t>(n) > room) {
            return too_large(" inflates to more than " + std::to_string(room) + " bytes");
        }
        content.insert(content.end(), chunk, chunk + n);
    }
    used += content.size();
    return content;
}

}  // namespace

Result<GlbData> parse_3mf_bytes(const uint8_t* data, size_t size, const ImportOptions& options) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) {
        Error cause(zip_error_strerror(&error));
        zip_error_fini(&error);
        return Error("Failed to open 3MF as ZIP", cause);
    }
    Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        Error cause(zip_error_strerror(&error));
        zip_error_fini(&error);
        return Error("Failed to open 3MF as ZIP", cause);
    }
    zip_error_fini(&error);

    std::vector<std::string> model_names;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        Entry probe(zip_fopen_index(archive.get(), index, 0));
        if (!probe) continue;
        const char* raw_name = zip_get_name(archive.get(), index, 0);
        if (raw_name == nullptr) continue;
        std::string name(raw_name);
        std::string lower = name;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (lower.ends_with(".model")) model_names.push_back(std::move(name));
    }
    if (model_names.empty()) return Error("3MF has no .model files");

    ModelTable table;
    uint64_t model_bytes = 0;
    for (const std::string& name : model_names) {
        auto content = read_entry(archive.get(), name, model_bytes);
        if (!content) return content.take_error();
        threemf::scan_model_part(
            std::string_view(reinterpret_cast<const char*>(content->data()), content->size()), table);
    }

    // Count first, so that a build beyond the budget fails before it takes
    // the memory it asks for.
    uint64_t vertex_total = 0;
    uint64_t triangle_total = 0;
    auto count = [&](const threemf::ModelObject& object, const Transform*) {
        if (object.vertices.empty()) return;
        vertex_total += object.vertices.size();
        triangle_total += object.triangles.size();
    };
    if (auto counted = walk_build(table, count); !counted) return counted.take_error();
    // A closed surface has about twice as many triangles as vertices.
    const uint64_t vertex_budget = std::min<uint64_t>(options.max_vertices, UINT32_MAX);
    const uint64_t triangle_budget = std::min<uint64_t>(2 * vertex_budget, UINT32_MAX);
    if (vertex_total > vertex_budget || triangle_total > triangle_budget) {
        return Error("3MF build too large: it expands to " + std::to_string(vertex_total) + " vertices and " +
                     std::to_string(triangle_total) + " triangles, beyond the budget of " +
                     std::to_string(vertex_budget) + " vertices and " + std::to_string(triangle_budget) +
                     " triangles");
    }

    struct Flat {
        std::vector<Vec3f> positions;
        std::vector<std::array<uint32_t, 3>> triangles;
    } flat;
    flat.positions.reserve(static_cast<size_t>(vertex_total));
    flat.triangles.reserve(static_cast<size_t>(triangle_total));
    // Where each instance's vertices start, to name a vertex in a message.
    std::vector<std::pair<uint32_t, uint32_t>> instance_starts;  // (first vertex, object id)
    auto append = [&](const threemf::ModelObject& object, const Transform* m) {
        if (object.vertices.empty()) return;
        const auto base = static_cast<uint32_t>(flat.positions.size());
        instance_starts.emplace_back(base, object.id);
        if (m == nullptr) {
            flat.positions.insert(flat.positions.end(), object.vertices.begin(), object.vertices.end());
        } else {
            for (const Vec3f& v : object.vertices) flat.positions.push_back(threemf::apply(*m, v));
        }
        for (const auto& t : object.triangles) flat.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    };
    if (auto walked = walk_build(table, append); !walked) return walked.take_error();

    // A triangle naming a vertex that no instance appended cannot be placed;
    // it is dropped rather than read out of bounds.
    const size_t vertex_count = flat.positions.size();
    std::erase_if(flat.triangles, [&](const std::array<uint32_t, 3>& t) {
        return t[0] >= vertex_count || t[1] >= vertex_count || t[2] >= vertex_count;
    });
    if (flat.triangles.empty()) return Error("3MF file has no geometry");
    // No glTF tool takes a position that is not a number; a vertex no
    // triangle uses may keep one, as it is never drawn.
    uint32_t first_not_finite = UINT32_MAX;
    for (const auto& t : flat.triangles) {
        for (uint32_t v : t) {
            if (v < first_not_finite && !is_finite(flat.positions[v])) first_not_finite = v;
        }
    }
    if (first_not_finite != UINT32_MAX) {
        const auto instance = std::prev(std::upper_bound(
            instance_starts.begin(), instance_starts.end(), first_not_finite,
            [](uint32_t v, const std::pair<uint32_t, uint32_t>& start) { return v < start.first; }));
        return Error("3MF object " + std::to_string(instance->second) + " vertex " +
                     std::to_string(first_not_finite - instance->first) +
                     ": a coordinate is not a finite number once placed");
    }

    for (Vec3f& p : flat.positions) p = {p[0], p[2], -p[1]};

    std::vector<Vec3f> normals(vertex_count, Vec3f{0.0f, 0.0f, 0.0f});
    for (const auto& t : flat.triangles) {
        const Vec3f& a = flat.positions[t[0]];
        const Vec3f& b = flat.positions[t[1]];
        const Vec3f& c = flat.positions[t[2]];
        const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
        const float vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
        const Vec3f n{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
        for (uint32_t v : t) {
            for (int k = 0; k < 3; ++k) normals[v][k] += n[k];
        }
    }
    for (Vec3f& n : normals) {
        const float squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        if (squared > 0.0f) {
            const float length = std::sqrt(squared);
            n = {n[0] / length, n[1] / length, n[2] / length};
        }
    }

    auto builder = ImportedMeshBuilder::create(vertex_count, flat.triangles.size());
    if (!builder) return builder.take_error();
    for (size_t v = 0; v < vertex_count; ++v) {
        builder->set_position(v, flat.positions[v]);
        builder->set_normal(v, normals[v]);
    }
    for (size_t t = 0; t < flat.triangles.size(); ++t) {
        const auto& tri = flat.triangles[t];
        builder->set_triangle(t, tri[0], tri[1], tri[2]);
    }
    return std::move(*builder).finish();
}

Result<GlbData> read_3mf(const std::string& path, const ImportOptions& options) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return Error("Failed to open " + path, bytes.take_error());
    return parse_3mf_bytes(bytes->data(), bytes->size(), options);
}

}  // namespace quelt_optimizer
