#include "embree_stage/vertex_ao.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>

#include "embree_stage/accessors.hpp"
#include "embree_stage/ao_math.hpp"
#include "embree_stage/ao_smoothing.hpp"
#include "embree_stage/embree_compat.hpp"
#include "glb/json_members.hpp"


namespace quelt_optimizer {
namespace {

using ao::Vec3;

struct PrimVertices {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<uint32_t> indices;
    std::optional<std::vector<Rgba>> colours;
    size_t mesh_index = 0;
    size_t primitive_index = 0;
};

std::string where(const PrimVertices& prim) {
    return "Mesh " + std::to_string(prim.mesh_index) + " primitive " + std::to_string(prim.primitive_index) + ": ";
}

// Vertex normals from the primitive's own triangles, for primitives that
// carry none: area-weighted sums, normalised; (0, 1, 0) where that fails.
std::vector<Vec3> normals_from_triangles(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices) {
    std::vector<Vec3> sums(positions.size(), Vec3{0.0f, 0.0f, 0.0f});
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const Vec3& a = positions[indices[t]];
        const Vec3& b = positions[indices[t + 1]];
        const Vec3& c = positions[indices[t + 2]];
        const Vec3 n = ao::cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
        for (size_t k = 0; k < 3; ++k) {
            Vec3& s = sums[indices[t + k]];
            s = ao::add(s, n);
        }
    }
    for (Vec3& s : sums) {
        const float len = ao::length(s);
        s = (len == 0.0f || !std::isfinite(len)) ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{s[0] / len, s[1] / len, s[2] / len};
    }
    return sums;
}

uint8_t colour_byte(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v > 1.0f) v = 1.0f;
    return static_cast<uint8_t>(v * 255.0f);
}

// Existing vertex colours, one RGBA per vertex. Elements that cannot be read
// stay white; a three-component colour gets alpha 255.
Result<std::vector<Rgba>> read_colours(uint64_t accessor_index, const Json& accessors, const Json& root,
                                       const std::vector<uint8_t>& bin, size_t vertex_count, const PrimVertices& prim) {
    const Json& accessor = accessors[static_cast<size_t>(accessor_index)];
    const uint64_t count = index_member(accessor, "count").value_or(0);
    const std::optional<uint64_t> component_type = index_member(accessor, "componentType");
    auto raw = read_accessor_raw(accessor_index, accessors, root, bin);
    if (!raw) return raw.take_error();
    if (count < vertex_count) {
        return Error(where(prim) + "COLOR_0 has " + std::to_string(count) + " entries for " +
                     std::to_string(vertex_count) + " vertices");
    }
    const Json* type = member(accessor, "type");
    const size_t components = (type != nullptr && type->is_string() && *type == "VEC3") ? 3 : 4;
    const size_t stride = static_cast<size_t>(raw->size() / count);
    std::vector<Rgba> colours(vertex_count, Rgba{255, 255, 255, 255});
    for (size_t v = 0; v < vertex_count; ++v) {
        const size_t offset = v * stride;
        const size_t readable = std::min(stride, raw->size() - std::min(offset, raw->size()));
        const uint8_t* e = raw->data() + offset;
        if (component_type == 5121u && readable >= components) {
            colours[v] = {e[0], e[1], e[2], components == 4 ? e[3] : uint8_t{255}};
        } else if (component_type == 5126u && readable >= 4 * components) {
            float f[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            std::memcpy(f, e, 4 * components);
            colours[v] = {colour_byte(f[0]), colour_byte(f[1]), colour_byte(f[2]),
                          components == 4 ? colour_byte(f[3]) : uint8_t{255}};
        }
    }
    return colours;
}

Result<std::vector<PrimVertices>> collect_primitives(const Json& root, const std::vector<uint8_t>& bin) {
    const Json& accessors = *member(root, "accessors");
    std::vector<PrimVertices> prims;
    const Json* meshes = member(root, "meshes");
    if (meshes == nullptr || !meshes->is_array()) return prims;
    for (size_t m = 0; m < meshes->size(); ++m) {
        const Json* primitives = member((*meshes)[m], "primitives");
        if (primitives == nullptr || !primitives->is_array()) continue;
        for (size_t p = 0; p < primitives->size(); ++p) {
            const Json* attributes = member((*primitives)[p], "attributes");
            if (attributes == nullptr || !attributes->is_object()) continue;
            const std::optional<uint64_t> position = index_member(*attributes, "POSITION");
            if (!position) continue;

            PrimVertices prim;
            prim.mesh_index = m;
            prim.primitive_index = p;
            auto positions = read_vec3_accessor(*position, accessors, root, bin);
            if (!positions) return positions.take_error();
            prim.positions = std::move(*positions);
            const size_t n = prim.positions.size();

            const std::optional<uint64_t> normal = index_member(*attributes, "NORMAL");
            if (normal) {
                auto normals = read_vec3_accessor(*normal, accessors, root, bin);
                if (!normals) return normals.take_error();
                prim.normals = std::move(*normals);
            }
            if (const std::optional<uint64_t> indices = index_member((*primitives)[p], "indices")) {
                auto list = read_indices(*indices, accessors, root, bin);
                if (!list) return list.take_error();
                prim.indices = std::move(*list);
            } else {
                prim.indices.resize(n);
                for (size_t i = 0; i < n; ++i) prim.indices[i] = static_cast<uint32_t>(i);
            }
            if (const std::optional<uint64_t> colour = index_member(*attributes, "COLOR_0")) {
                if (*colour >= accessors.size()) {
                    return Error("Accessor " + std::to_string(*colour) + " does not exist");
                }
                auto colours = read_colours(*colour, accessors, root, bin, n, prim);
                if (!colours) return colours.take_error();
                prim.colours = std::move(*colours);
            }
            if (n == 0) continue;

            // Check every lookup the bake will make before it makes one.
            prim.indices.resize(prim.indices.size() / 3 * 3);
            for (uint32_t i : prim.indices) {
                if (i >= n) {
                    return Error(where(prim) + "index " + std::to_string(i) + " is not below the vertex count " +
                                 std::to_string(n));
                }
            }
            if (normal) {
                if (prim.normals.size() < n) {
                    return Error(where(prim) + "NORMAL has " + std::to_string(prim.normals.size()) + " entries for " +
                                 std::to_string(n) + " vertices");
                }
                prim.normals.resize(n);
            } else {
                prim.normals = normals_from_triangles(prim.positions, prim.indices);
            }
            prims.push_back(std::move(prim));
        }
    }
    return prims;
}

struct SceneQuantities {
    float max_distance;   // R
    float epsilon;        // surface offset
    float orientation;    // 50 epsilon
    float detail_radius;  // r
    // The optional floor: the plane y = floor_y under the lowest point,
    // reaching R past the model's bounds on every side.
    bool ground = false;
    float floor_y = 0.0f;
    float floor_min_x = 0.0f, floor_max_x = 0.0f, floor_min_z = 0.0f, floor_max_z = 0.0f;
};

SceneQuantities scene_quantities(const std::vector<PrimVertices>& prims, float radius, bool ground) {
    Vec3 lo{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    Vec3 hi{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    for (const PrimVertices& prim : prims) {
        for (const Vec3& p : prim.positions) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::fmin(lo[k], p[k]);
                hi[k] = std::fmax(hi[k], p[k]);
            }
        }
    }
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const float diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float epsilon = diagonal * 0.0001f;
    SceneQuantities q{radius * diagonal, epsilon, 50.0f * epsilon, diagonal * 0.005f};
    if (ground) {
        q.ground = true;
        q.floor_y = lo[1];
        q.floor_min_x = lo[0] - q.max_distance;
        q.floor_max_x = hi[0] + q.max_distance;
        q.floor_min_z = lo[2] - q.max_distance;
        q.floor_max_z = hi[2] + q.max_distance;
    }
    return q;
}

// Where a ray meets the floor within `tfar`, or -1. The floor is not part of
// the Embree scene: a plane is cheaper to test directly, and it must not
// take part in settling a normal's orientation. An origin on or under the
// floor (a face lying on it) touches it at once.
float floor_distance(const SceneQuantities& q, const Vec3& origin, const Vec3& direction, float tfar) {
    if (!(direction[1] < 0.0f)) return -1.0f;
    const float t = std::max(0.0f, (q.floor_y - origin[1]) / direction[1]);
    if (!(t <= tfar)) return -1.0f;
    const float x = origin[0] + t * direction[0];
    const float z = origin[2] + t * direction[2];
    if (!(x >= q.floor_min_x && x <= q.floor_max_x && z >= q.floor_min_z && z <= q.floor_max_z)) return -1.0f;
    return t;
}

// One committed scene of all primitives; the handles release it on every exit.
struct RayScene {
    embree::Device device;
    embree::Geometry geometry;
    embree::Scene scene;

    // Embree only accepts rays whose origin and direction components lie
    // within +-1.844e18 (and asserts so in some builds); anything outside,
    // NaN included, is a miss without asking it, as is a NaN length.
    static constexpr float kLargestCoordinate = 1.844e18f;
    static bool castable(const Vec3& v) {
        return std::fabs(v[0]) <= kLargestCoordinate && std::fabs(v[1]) <= kLargestCoordinate &&
               std::fabs(v[2]) <= kLargestCoordinate;
    }

    bool intersect(const Vec3& origin, const Vec3& direction, float tfar) const {
        if (!castable(origin) || !castable(direction) || std::isnan(tfar)) return false;
        RTCRayHit rh{};
        rh.ray.org_x = origin[0];
        rh.ray.org_y = origin[1];
        rh.ray.org_z = origin[2];
        rh.ray.tnear = 0.0f;
        rh.ray.dir_x = direction[0];
        rh.ray.dir_y = direction[1];
        rh.ray.dir_z = direction[2];
        rh.ray.time = 0.0f;
        rh.ray.tfar = tfar;
        rh.ray.mask = 0xFFFFFFFFu;
        rh.ray.id = 0;
        rh.ray.flags = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        embree::intersect1(scene.get(), rh);
        if (device_reported_error()) return false;
        return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }

    // Rays that share an origin and a length, cast as one packet. A hit
    // leaves its distance in `distance`; a miss leaves a negative value.
    // Packets return the same distances as single rays, and one packet costs
    // less than its rays one at a time.
    // Eight lanes: 16 was as fast on one thread but scaled worse to two
    // (wide vector units shared between sibling cores).
    static constexpr int kPacketWidth = 8;
    using Packet = embree::Packet<kPacketWidth>;
    void intersect_packet(const Vec3& origin, const Vec3* directions, int count, float tfar, float* distance) const {
        alignas(64) int valid[kPacketWidth];
        alignas(64) typename Packet::RayHit rh;
        const bool shared_ok = castable(origin) && !std::isnan(tfar);
        bool any = false;
        for (int k = 0; k < kPacketWidth; ++k) {
            const bool ok = k < count && shared_ok && castable(directions[k]);
            const Vec3& d = k < count ? directions[k] : origin;
            valid[k] = ok ? -1 : 0;
            any = any || ok;
            rh.ray.org_x[k] = origin[0];
            rh.ray.org_y[k] = origin[1];
            rh.ray.org_z[k] = origin[2];
            rh.ray.tnear[k] = 0.0f;
            rh.ray.dir_x[k] = d[0];
            rh.ray.dir_y[k] = d[1];
            rh.ray.dir_z[k] = d[2];
            rh.ray.time[k] = 0.0f;
            rh.ray.tfar[k] = tfar;
            rh.ray.mask[k] = 0xFFFFFFFFu;
            rh.ray.id[k] = 0;
            rh.ray.flags[k] = 0;
            rh.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0][k] = RTC_INVALID_GEOMETRY_ID;
        }
        if (any) {
            Packet::intersect(valid, scene.get(), rh);
            if (device_reported_error()) any = false;
        }
        for (int k = 0; k < count; ++k) {
            distance[k] = any && valid[k] != 0 && rh.hit.geomID[k] != RTC_INVALID_GEOMETRY_ID ? rh.ray.tfar[k] : -1.0f;
        }
    }

    // A query after which the device reports an error counts as a miss;
    // for a packet, every ray of it.
    bool device_reported_error() const { return rtcGetDeviceError(device.get()) != RTC_ERROR_NONE; }
};

Error embree_failure(const char* message, RTCError code) {
    return Error(message, Error(std::string("Embree error ") + embree::error_name(code)));
}

// `stop` ends the build of the acceleration structure early (Cancelled): on a
// large model it is the longest step that no ray loop watches.
Result<void> build_scene(const std::vector<PrimVertices>& prims, RayScene& rs, const std::atomic<bool>& stop) {
    uint64_t vertex_count = 0, triangle_count = 0;
    for (const PrimVertices& prim : prims) {
        vertex_count += prim.positions.size();
        triangle_count += prim.indices.size() / 3;
    }
    if (vertex_count > std::numeric_limits<uint32_t>::max()) {
        return Error("Failed to create geometry", Error("more than 2^32 vertices"));
    }

    rs.device = embree::Device(rtcNewDevice(nullptr));
    if (!rs.device) return embree_failure("Failed to create Embree device", rtcGetDeviceError(nullptr));
    RTCDevice device = rs.device.get();

    rs.scene = embree::Scene(rtcNewScene(device));
    if (RTCError e = rtcGetDeviceError(device); !rs.scene || e != RTC_ERROR_NONE) {
        return embree_failure("Failed to create Embree scene", e);
    }

    rs.geometry = embree::Geometry(rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE));
    if (RTCError e = rtcGetDeviceError(device); !rs.geometry || e != RTC_ERROR_NONE) {
        return embree_failure("Failed to create geometry", e);
    }
    RTCGeometry geometry = rs.geometry.get();
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 12, static_cast<size_t>(vertex_count)));
    if (RTCError e = rtcGetDeviceError(device); vertices == nullptr || e != RTC_ERROR_NONE) {
        return embree_failure("Failed to create geometry", e);
    }
    auto* triangles = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0,
                                                                     RTC_FORMAT_UINT3, 12, static_cast<size_t>(triangle_count)));
    if (RTCError e = rtcGetDeviceError(device); (triangles == nullptr && triangle_count > 0) || e != RTC_ERROR_NONE) {
        return embree_failure("Failed to create geometry", e);
    }
    uint32_t base = 0;
    size_t v_out = 0, t_out = 0;
    for (const PrimVertices& prim : prims) {
        std::memcpy(vertices + 3 * v_out, prim.positions.data(), prim.positions.size() * 12);
        v_out += prim.positions.size();
        for (uint32_t i : prim.indices) triangles[t_out++] = i + base;
        base += static_cast<uint32_t>(prim.positions.size());
    }
    rtcCommitGeometry(geometry);
    if (RTCError e = rtcGetDeviceError(device); e != RTC_ERROR_NONE) return embree_failure("Failed to create geometry", e);
    rtcAttachGeometry(rs.scene.get(), geometry);
    if (RTCError e = rtcGetDeviceError(device); e != RTC_ERROR_NONE) {
        return Error(std::string("Could not attach geometry: ") + embree::error_name(e));
    }
    rtcSetSceneProgressMonitorFunction(
        rs.scene.get(),
        [](void* flag, double) { return !static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed); },
        const_cast<std::atomic<bool>*>(&stop));
    rtcCommitScene(rs.scene.get());
    const RTCError committed = rtcGetDeviceError(device);
    // The flag may not outlive the build; the scene does.
    rtcSetSceneProgressMonitorFunction(rs.scene.get(), nullptr, nullptr);
    if (committed == RTC_ERROR_CANCELLED) return Error("Cancelled");
    if (committed != RTC_ERROR_NONE) return embree_failure("Failed to commit scene", committed);
    return {};
}

// cos and sin of the azimuth of sample i; tabulated for the usual ray counts
// so the hot loop does no trigonometry for it, computed on the fly beyond.
class Azimuths {
public:
    explicit Azimuths(uint64_t n) {
        const size_t tabulated = static_cast<size_t>(std::min<uint64_t>(n, kMaxTable));
        cos_.resize(tabulated);
        sin_.resize(tabulated);
        for (size_t i = 0; i < tabulated; ++i) compute(i, cos_[i], sin_[i]);
    }
    void get(uint64_t i, float& c, float& s) const {
        if (i < cos_.size()) {
            c = cos_[static_cast<size_t>(i)];
            s = sin_[static_cast<size_t>(i)];
        } else {
            compute(i, c, s);
        }
    }

private:
    static constexpr uint64_t kMaxTable = 1u << 16;
    static void compute(uint64_t i, float& c, float& s) {
        const float phi = ao::kTwoPi * ao::radical_inverse(static_cast<uint32_t>(i));
        c = std::cos(phi);
        s = std::sin(phi);
    }
    std::vector<float> cos_, sin_;
};

struct PassSetup {
    uint64_t samples;
    float tfar;
    uint32_t sequence_offset;  // 1 for the main pass, 7 for the detail pass
    bool cosine_weighted;      // main pass; the detail pass is uniform
    int distance_power;        // 2 for the main pass, 3 for the detail pass
};

// The reporter's stop flag, watched without a poll; without one, only the
// polls stop the work.
const std::atomic<bool>& stop_flag_of(const ProgressReporter& progress) {
    static const std::atomic<bool> kNeverStop{false};
    return progress.cancel_flag() != nullptr ? *progress.cancel_flag() : kNeverStop;
}

// Whether a surface lies close in front of the vertex along its normal: then
// the normal is taken to point into the model and is turned round.
bool faces_surface(const RayScene& rs, const SceneQuantities& q, const Vec3& p, const Vec3& n) {
    return rs.intersect(ao::add(p, ao::scale(n, q.epsilon)), n, q.orientation);
}

// Occlusion of one vertex: settle the normal's orientation, build the frame,
// sum over the samples in their order.
// `stop`, when set, ends the sum early: the bake is being cancelled and the
// value will be thrown away.
// `facing`: the vertex's `faces_surface` when already known, else -1.
uint8_t occlusion_at(const RayScene& rs, const SceneQuantities& q, const PassSetup& pass, const Azimuths& azimuths,
                     const Vec3& p, const Vec3& n, uint32_t vertex, const std::atomic<bool>& stop, int facing = -1) {
    const bool facing_surface = facing >= 0 ? facing != 0 : faces_surface(rs, q, p, n);
    const Vec3 n_oriented = facing_surface ? Vec3{-n[0], -n[1], -n[2]} : n;
    const ao::Frame frame = ao::make_frame(n, n_oriented);
    const Vec3 origin = ao::add(p, ao::scale(n_oriented, q.epsilon));
    const float shift = ao::radical_inverse(vertex + pass.sequence_offset);

    constexpr int kWidth = RayScene::kPacketWidth;
    Vec3 directions[kWidth];
    float distances[kWidth];
    float sum = 0.0f;
    // About a tenth of a millisecond of rays between two looks at the flag.
    constexpr uint64_t kStopCheckEvery = 64 * kWidth;
    for (uint64_t first = 0; first < pass.samples; first += kWidth) {
        if (first % kStopCheckEvery == 0 && first != 0 && stop.load(std::memory_order_relaxed)) return 0;
        const int count = static_cast<int>(std::min<uint64_t>(kWidth, pass.samples - first));
        for (int k = 0; k < count; ++k) {
            const uint64_t i = first + static_cast<uint64_t>(k);
            const float u = ao::sample_u(i, pass.samples, shift);
            float cos_theta, sin_theta, cos_phi, sin_phi;
            if (pass.cosine_weighted) {
                ao::cosine_polar(u, cos_theta, sin_theta);
            } else {
                ao::uniform_polar(u, cos_theta, sin_theta);
            }
            azimuths.get(i, cos_phi, sin_phi);
            directions[k] = ao::sample_direction(frame, cos_theta, sin_theta, cos_phi, sin_phi);
        }
        rs.intersect_packet(origin, directions, count, pass.tfar, distances);
        if (q.ground) {
            for (int k = 0; k < count; ++k) {
                const float t = floor_distance(q, origin, directions[k], pass.tfar);
                if (t >= 0.0f && (distances[k] < 0.0f || t < distances[k])) distances[k] = t;
            }
        }
        for (int k = 0; k < count; ++k) {
            if (distances[k] >= 0.0f) {
                const float x = distances[k] / pass.tfar;
                sum += pass.distance_power == 2 ? x * x : x * x * x;
            } else {
                sum += 1.0f;
            }
        }
    }
    return ao::quantise_occlusion(sum, pass.samples);
}

Result<void> write_colours(GlbData& glb, const PrimitiveOcclusion& prim, const std::vector<Rgba>& colours) {
    while (glb.bin.size() % 4 != 0) glb.bin.push_back(0);
    const uint64_t offset = glb.bin.size();
    const uint64_t n = colours.size();
    const auto* bytes = reinterpret_cast<const uint8_t*>(colours.data());
    glb.bin.insert(glb.bin.end(), bytes, bytes + 4 * n);

    Json& root = glb.json;
    auto views = root.find("bufferViews");
    if (views == root.end() || !views->is_array()) return Error("No bufferViews");
    views->push_back({{"buffer", 0u}, {"byteOffset", offset}, {"byteLength", 4 * n}});
    const uint64_t view_index = views->size() - 1;
    auto accessors = root.find("accessors");
    if (accessors == root.end() || !accessors->is_array()) return Error("No accessors");
    accessors->push_back(
        {{"bufferView", view_index}, {"componentType", 5121u}, {"count", n}, {"type", "VEC4"}, {"normalized", true}});
    const uint64_t accessor_index = accessors->size() - 1;
    Json& primitive = root["meshes"][prim.mesh_index]["primitives"][prim.primitive_index];
    primitive["attributes"]["COLOR_0"] = accessor_index;
    return {};
}

}  // namespace

std::vector<Rgba> occlusion_colours(const PrimitiveOcclusion& prim, float intensity, float minimum) {
    const size_t n = prim.occlusion.size();
    std::vector<Rgba> colours(n);
    for (size_t v = 0; v < n; ++v) {
        const float f = ao::brightness_factor(prim.occlusion[v], intensity, minimum);
        if (prim.base_colours) {
            const Rgba& c = (*prim.base_colours)[v];
            colours[v] = {ao::scale_byte(f, c[0]), ao::scale_byte(f, c[1]), ao::scale_byte(f, c[2]), c[3]};
        } else {
            const uint8_t k = ao::scale_byte(f, 255);
            colours[v] = {k, k, k, 255};
        }
    }
    return colours;
}

struct OcclusionScene::Data {
    std::vector<PrimVertices> prims;
    RayScene rs;
    // Per primitive and vertex, `faces_surface` (settled once, when asked).
    std::vector<std::vector<uint8_t>> facing;
};

OcclusionScene::OcclusionScene() : data_(std::make_unique<Data>()) {}
OcclusionScene::~OcclusionScene() = default;

Result<std::shared_ptr<const OcclusionScene>> OcclusionScene::build(const GlbData& glb, ProgressReporter& progress,
                                                                    bool settle_orientations) {
    progress.log("Preparing model...");
    const Json* accessors = member(glb.json, "accessors");
    if (accessors == nullptr || !accessors->is_array()) return Error("No accessors");

    // The flag, not a poll: a stop during the read or the copy ends the build
    // before its next step, and the reporter sees the calls it always saw.
    const std::atomic<bool>& stop = stop_flag_of(progress);
    if (stop.load()) return Error("Cancelled");
    auto collected = collect_primitives(glb.json, glb.bin);
    if (!collected) return collected.take_error();
    if (stop.load()) return Error("Cancelled");
    std::shared_ptr<OcclusionScene> scene(new OcclusionScene());
    scene->data_->prims = std::move(*collected);
    if (scene->data_->prims.empty()) {
        progress.log("No mesh primitives found, skipping vertex AO");
        return std::shared_ptr<const OcclusionScene>(std::move(scene));
    }
    progress.log("Building scene...");
    if (auto built = build_scene(scene->data_->prims, scene->data_->rs, stop); !built) return built.take_error();
    if (settle_orientations) {
        // The distances of the test depend on the model's size only.
        const SceneQuantities q = scene_quantities(scene->data_->prims, 0.0f, false);
        for (const PrimVertices& prim : scene->data_->prims) {
            std::vector<uint8_t> facing(prim.positions.size());
            tbb::parallel_for(tbb::blocked_range<size_t>(0, facing.size()), [&](const tbb::blocked_range<size_t>& r) {
                if (stop.load(std::memory_order_relaxed)) return;
                for (size_t v = r.begin(); v != r.end(); ++v) {
                    facing[v] = faces_surface(scene->data_->rs, q, prim.positions[v], prim.normals[v]) ? 1 : 0;
                }
            });
            if (progress.is_cancelled()) return Error("Cancelled");
            scene->data_->facing.push_back(std::move(facing));
        }
    }
    return std::shared_ptr<const OcclusionScene>(std::move(scene));
}

Result<std::vector<PrimitiveOcclusion>> bake_vertex_occlusion(const GlbData& glb, uint64_t rays,
                                                              uint64_t extra_smoothing, ProgressReporter& progress,
                                                              float radius, float cavity_strength, bool ground,
                                                              uint64_t detail_rays) {
    auto scene = OcclusionScene::build(glb, progress);
    if (!scene) return scene.take_error();
    return (*scene)->occlusion(rays, extra_smoothing, progress, radius, cavity_strength, ground, detail_rays);
}

Result<std::vector<PrimitiveOcclusion>> OcclusionScene::occlusion(uint64_t rays, uint64_t extra_smoothing,
                                                                  ProgressReporter& progress, float radius,
                                                                  float cavity_strength, bool ground,
                                                                  uint64_t detail_rays) const {
    const std::vector<PrimVertices>& prims = data_->prims;
    const RayScene& rs = data_->rs;
    if (prims.empty()) return std::vector<PrimitiveOcclusion>{};
    const SceneQuantities q = scene_quantities(prims, radius, ground);

    progress.log("Calculating...");
    uint64_t total_vertices = 0;
    for (const PrimVertices& prim : prims) total_vertices += prim.positions.size();
    progress.start_stage("Calculating", total_vertices);
    const uint64_t granularity = std::max<uint64_t>(total_vertices / 100, 1);
    std::atomic<uint64_t> counter{0};
    std::atomic<bool> cancel{false};
    const std::atomic<bool>& user_stop = stop_flag_of(progress);

    const PassSetup main_pass{rays, q.max_distance, 1, true, 2};
    const bool detail = cavity_strength > 0.0f;  // false for NaN
    const PassSetup detail_pass{detail_rays != 0 ? detail_rays : std::max<uint64_t>(rays, 256) / 4, q.detail_radius, 7,
                                false, 3};
    const Azimuths main_azimuths(main_pass.samples);
    const std::optional<Azimuths> detail_azimuths =
        detail ? std::optional<Azimuths>(std::in_place, detail_pass.samples) : std::nullopt;

    std::vector<PrimitiveOcclusion> results;
    results.reserve(prims.size());
    for (size_t index = 0; index < prims.size(); ++index) {
        const PrimVertices& prim = prims[index];
        if (progress.is_cancelled()) return Error("Cancelled");
        const size_t n = prim.positions.size();
        const uint8_t* facing = data_->facing.empty() ? nullptr : data_->facing[index].data();

        std::vector<uint8_t> main_values(n);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t v = range.begin(); v != range.end(); ++v) {
                if (cancel.load(std::memory_order_relaxed) || user_stop.load(std::memory_order_relaxed)) {
                    main_values[v] = 0;
                    continue;
                }
                main_values[v] = occlusion_at(rs, q, main_pass, main_azimuths, prim.positions[v], prim.normals[v],
                                              static_cast<uint32_t>(v), user_stop, facing ? facing[v] : -1);
                const uint64_t c = counter.fetch_add(1, std::memory_order_relaxed) + 1;
                if (c % granularity == 0) {
                    progress.advance(granularity);
                    if (progress.is_cancelled()) cancel.store(true, std::memory_order_relaxed);
                }
            }
        });
        if (progress.is_cancelled()) return Error("Cancelled");

        progress.log("Smoothing...");
        for (int pass = 0; pass < 4; ++pass) main_values = smooth_vertex_ao(main_values, prim.indices, n);

        std::vector<uint8_t> detail_values;
        if (detail) {
            progress.log("Detail pass...");
            detail_values.resize(n);
            tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& range) {
                for (size_t v = range.begin(); v != range.end(); ++v) {
                    detail_values[v] = cancel.load(std::memory_order_relaxed) || user_stop.load(std::memory_order_relaxed)
                                           ? 255
                                           : occlusion_at(rs, q, detail_pass, *detail_azimuths, prim.positions[v],
                                                          prim.normals[v], static_cast<uint32_t>(v), user_stop,
                                                          facing ? facing[v] : -1);
                }
            });
            // Values the flag cut short must not reach the result.
            if (user_stop.load(std::memory_order_relaxed)) return Error("Cancelled");
            for (int pass = 0; pass < 2; ++pass) detail_values = smooth_vertex_ao(detail_values, prim.indices, n);
        }

        std::vector<uint8_t> values(n);
        for (size_t v = 0; v < n; ++v) {
            values[v] = ao::combine_occlusion(main_values[v], detail, detail ? detail_values[v] : 0, cavity_strength);
        }
        if (extra_smoothing > 0) {
            progress.log("Extra smoothing...");
            for (uint64_t pass = 0; pass < extra_smoothing; ++pass) {
                values = smooth_vertex_ao_by_normals(values, prim.normals, prim.indices, n);
            }
        }
        results.push_back({prim.mesh_index, prim.primitive_index, std::move(values), prim.colours});
    }
    progress.finish_stage();
    return results;
}

bool occlusion_fits(const GlbData& glb, const std::vector<PrimitiveOcclusion>& occlusion) {
    const Json* accessors = member(glb.json, "accessors");
    const Json* meshes = member(glb.json, "meshes");
    for (const PrimitiveOcclusion& prim : occlusion) {
        const Json* primitives = meshes != nullptr && meshes->is_array() && prim.mesh_index < meshes->size()
                                     ? member((*meshes)[prim.mesh_index], "primitives")
                                     : nullptr;
        const Json* attributes = primitives != nullptr && primitives->is_array() &&
                                         prim.primitive_index < primitives->size()
                                     ? member((*primitives)[prim.primitive_index], "attributes")
                                     : nullptr;
        const std::optional<uint64_t> position =
            attributes != nullptr ? index_member(*attributes, "POSITION") : std::nullopt;
        const bool fits = position && accessors != nullptr && accessors->is_array() && *position < accessors->size() &&
                          index_member((*accessors)[*position], "count") == prim.occlusion.size() &&
                          (!prim.base_colours || prim.base_colours->size() == prim.occlusion.size());
        if (!fits) return false;
    }
    return true;
}

Result<void> write_occlusion_colours(GlbData& glb, const std::vector<PrimitiveOcclusion>& occlusion, float intensity,
                                     float minimum) {
    if (occlusion.empty()) return {};
    for (const PrimitiveOcclusion& prim : occlusion) {
        if (auto written = write_colours(glb, prim, occlusion_colours(prim, intensity, minimum)); !written) {
            return written.take_error();
        }
    }
    set_first_buffer_length(glb);
    return {};
}

Result<void> run_vertex_ao(GlbData& glb, uint64_t rays, uint64_t extra_smoothing, ProgressReporter& progress,
                           float radius, float intensity, float minimum, float cavity_strength, bool ground,
                           std::vector<PrimitiveOcclusion>* occlusion_out) {
    auto occlusion = bake_vertex_occlusion(glb, rays, extra_smoothing, progress, radius, cavity_strength, ground);
    if (!occlusion) return occlusion.take_error();
    if (occlusion_out != nullptr) *occlusion_out = *occlusion;
    if (occlusion->empty()) return {};
    progress.log("Writing...");
    if (auto written = write_occlusion_colours(glb, *occlusion, intensity, minimum); !written) {
        return written.take_error();
    }
    progress.log("Done");
    return {};
}

}  // namespace quelt_optimizer
