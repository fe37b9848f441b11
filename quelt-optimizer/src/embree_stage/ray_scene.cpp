/*
 * Puts the triangles of all primitives into one Embree geometry and answers distance queries
 * against it, one ray or one packet at a time. Build has to succeed before a query, since queries
 * use the scene and device it creates. Beside this, the scene's bounding box yields the lengths
 * that scale with the model and an optional ground rectangle, which is intersected by plain
 * arithmetic and is not part of the Embree scene. Distances use -1 for a miss, because 0 is a
 * possible hit.
 */
#include "embree_stage/ray_scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace quelt_optimizer {
namespace {

using ao::Vec3;

// Embree only accepts rays whose origin and direction components lie
// within +-1.844e18 (and asserts so in some builds); anything outside,
// NaN included, is a miss without asking it, as is a NaN length.
constexpr float kLargestCoordinate = 1.844e18f;
bool castable(const Vec3& v) {
    return std::fabs(v[0]) <= kLargestCoordinate && std::fabs(v[1]) <= kLargestCoordinate &&
           std::fabs(v[2]) <= kLargestCoordinate;
}

// Takes the code as an argument because asking Embree for it clears it; callers read it once and
// pass it on.
Error embree_failure(const char* message, RTCError code) {
    return Error(message, Error(std::string("Embree error ") + embree::error_name(code)));
}

}  // namespace

// Embree keeps the error per thread and resets it on reading, so this reports what went wrong on
// the calling thread since its last query, and a second call returns false.
bool RayScene::device_reported_error() const { return rtcGetDeviceError(device_.get()) != RTC_ERROR_NONE; }

Result<void> RayScene::build(const std::vector<PrimVertices>& prims, const std::atomic<bool>& stop) {
    uint64_t vertex_count = 0, triangle_count = 0;
    for (const PrimVertices& prim : prims) {
        vertex_count += prim.positions.size();
        triangle_count += prim.indices.size() / 3;
    }
    // Triangles store 32-bit indices into the joined vertex array, so the total has to fit. The
    // sum is kept in 64 bits so that it cannot wrap before this test.
    if (vertex_count > std::numeric_limits<uint32_t>::max()) {
        return Error("Failed to create geometry", Error("more than 2^32 vertices"));
    }

    // Embree picks its kernels by the processor, and kernels of different
    // widths settle rays that graze an edge differently: an AVX-512 machine
    // and an AVX2 machine wrote different bytes for the same model. Capping
    // the choice at AVX2, which every machine of a bake farm has, makes a
    // model's bytes the same on each of them at the AVX2 kernels' speed.
    device_ = embree::Device(rtcNewDevice("max_isa=avx2"));
    // With no device to ask, Embree hands out the creation error through a null device.
    if (!device_) return embree_failure("Failed to create Embree device", rtcGetDeviceError(nullptr));
    RTCDevice device = device_.get();

    scene_ = embree::Scene(rtcNewScene(device));
    if (RTCError e = rtcGetDeviceError(device); !scene_ || e != RTC_ERROR_NONE) {
        return embree_failure("Failed to create Embree scene", e);
    }

    geometry_ = embree::Geometry(rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE));
    if (RTCError e = rtcGetDeviceError(device); !geometry_ || e != RTC_ERROR_NONE) {
        return embree_failure("Failed to create geometry", e);
    }
    RTCGeometry geometry = geometry_.get();
    // Embree allocates and owns this memory, and the pointer is only for filling it. The stride of
    // 12 bytes is three packed floats, the layout the copy below relies on.
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 12, static_cast<size_t>(vertex_count)));
    if (RTCError e = rtcGetDeviceError(device); vertices == nullptr || e != RTC_ERROR_NONE) {
        return embree_failure("Failed to create geometry", e);
    }
    auto* triangles = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0,
                                                                     RTC_FORMAT_UINT3, 12, static_cast<size_t>(triangle_count)));
    // A null pointer is accepted when there are no triangles to write; for the vertices it is
    // always a failure.
    if (RTCError e = rtcGetDeviceError(device); (triangles == nullptr && triangle_count > 0) || e != RTC_ERROR_NONE) {
        return embree_failure("Failed to create geometry", e);
    }
    uint32_t base = 0;
    size_t v_out = 0, t_out = 0;
    for (const PrimVertices& prim : prims) {
        std::memcpy(vertices + 3 * v_out, prim.positions.data(), prim.positions.size() * 12);
        v_out += prim.positions.size();
        // Moves indices from their own primitive to the joined array. If the first primitive has 4
        // vertices, index 0 of the second becomes 4.
        for (uint32_t i : prim.indices) triangles[t_out++] = i + base;
        base += static_cast<uint32_t>(prim.positions.size());
    }
    // The filled buffers take effect with this commit, which has to come before the scene's own.
    rtcCommitGeometry(geometry);
    if (RTCError e = rtcGetDeviceError(device); e != RTC_ERROR_NONE) return embree_failure("Failed to create geometry", e);
    rtcAttachGeometry(scene_.get(), geometry);
    if (RTCError e = rtcGetDeviceError(device); e != RTC_ERROR_NONE) {
        return Error(std::string("Could not attach geometry: ") + embree::error_name(e));
    }
    // Embree calls this during the commit and gives up when it returns false. The cast only
    // satisfies the void pointer parameter; the callback does not write to the flag.
    rtcSetSceneProgressMonitorFunction(
        scene_.get(),
        [](void* flag, double) { return !static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed); },
        const_cast<std::atomic<bool>*>(&stop));
    rtcCommitScene(scene_.get());
    // Read straight after the commit, so that the code belongs to it and a cancellation can be
    // told from a real failure.
    const RTCError committed = rtcGetDeviceError(device);
    // The flag may not outlive the build; the scene does.
    rtcSetSceneProgressMonitorFunction(scene_.get(), nullptr, nullptr);
    if (committed == RTC_ERROR_CANCELLED) return Error("Cancelled");
    if (committed != RTC_ERROR_NONE) return embree_failure("Failed to commit scene", committed);
    return {};
}

// The lengths are all multiples of the diagonal, so a bake does not depend on the model's units. A
// diagonal of 10 with radius 0.2 gives 2, 0.001, 0.05 and 0.05, in the order of the initialiser.
SceneQuantities scene_quantities(const std::vector<PrimVertices>& prims, float radius, bool ground) {
    Vec3 lo{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    Vec3 hi{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    for (const PrimVertices& prim : prims) {
        for (const Vec3& p : prim.positions) {
            for (int k = 0; k < 3; ++k) {
                // fmin and fmax pass over a NaN operand, so one broken coordinate does not spoil
                // the box.
                lo[k] = std::fmin(lo[k], p[k]);
                hi[k] = std::fmax(hi[k], p[k]);
            }
        }
    }
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const float diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float epsilon = diagonal * 0.0001f;
    SceneQuantities q{radius * diagonal, epsilon, 50.0f * epsilon, diagonal * 0.005f, std::nullopt};
    if (ground) {
        // The plane lies at the lowest y and reaches max_distance beyond the box on each side, so
        // that rays leaving near the edge can still land on it. A box from 0 to 4 in x with
        // max_distance 2 gives -2 to 6.
        q.ground = GroundPlane{lo[1], lo[0] - q.max_distance, hi[0] + q.max_distance, lo[2] - q.max_distance,
                               hi[2] + q.max_distance};
    }
    return q;
}

float GroundPlane::distance(const Vec3& origin, const Vec3& direction, float tfar) const {
    // Level or rising rays miss. The comparisons here are negated so that NaN counts as a miss
    // too.
    if (!(direction[1] < 0.0f)) return -1.0f;
    // From 2 above the plane with a y direction of -0.5, t is -2 / -0.5 = 4. An origin already
    // below the plane would give a negative t; it is clamped to 0 and counts as touching the
    // ground.
    const float t = std::max(0.0f, (y - origin[1]) / direction[1]);
    if (!(t <= tfar)) return -1.0f;
    const float x = origin[0] + t * direction[0];
    const float z = origin[2] + t * direction[2];
    if (!(x >= min_x && x <= max_x && z >= min_z && z <= max_z)) return -1.0f;
    return t;
}

// The search starts at distance 0, so a caller on a surface has to move the origin off it or may
// hit that same surface. An Embree error counts as a miss.
bool RayScene::intersect(const Vec3& origin, const Vec3& direction, float tfar) const {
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
    // Embree writes the geometry ID only on a hit, so the invalid value set here is what marks a
    // miss afterwards.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    embree::intersect1(scene_.get(), rh);
    if (device_reported_error()) return false;
    return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

namespace {
using Packet = embree::Packet<RayScene::kPacketWidth>;
}  // namespace

void RayScene::intersect_packet(const Vec3& origin, const Vec3* directions, int count, float tfar, float* distance) const {
    Vec3 origins[kPacketWidth];
    for (int k = 0; k < count && k < kPacketWidth; ++k) origins[k] = origin;
    intersect_rays(origins, directions, count, tfar, distance);
}

// Each lane is an independent ray, and all share one tfar. One distance is written per ray, with
// uncastable rays reported as misses without disturbing their neighbours.
void RayScene::intersect_rays(const Vec3* origins, const Vec3* directions, int count, float tfar,
                              float* distance) const {
    alignas(64) int valid[kPacketWidth];
    alignas(64) typename Packet::RayHit rh;
    bool any = false;
    for (int k = 0; k < kPacketWidth; ++k) {
        const bool ok = k < count && !std::isnan(tfar) && castable(origins[k]) && castable(directions[k]);
        // Lanes past count get the first origin as filler, for the direction as well, so that the
        // caller's arrays are not read beyond their end. Their valid entry is 0, which makes
        // Embree skip them; -1 marks an active lane.
        const Vec3& o = k < count ? origins[k] : origins[0];
        const Vec3& d = k < count ? directions[k] : origins[0];
        valid[k] = ok ? -1 : 0;
        any = any || ok;
        rh.ray.org_x[k] = o[0];
        rh.ray.org_y[k] = o[1];
        rh.ray.org_z[k] = o[2];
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
        Packet::intersect(valid, scene_.get(), rh);
        // The error is not tied to a lane, so the whole packet is reported as missed.
        if (device_reported_error()) any = false;
    }
    for (int k = 0; k < count; ++k) {
        // On a hit Embree shortens tfar to the hit's distance, measured in lengths of the
        // direction vector, so it is a true distance only for unit directions.
        distance[k] = any && valid[k] != 0 && rh.hit.geomID[k] != RTC_INVALID_GEOMETRY_ID ? rh.ray.tfar[k] : -1.0f;
    }
}

}  // namespace quelt_optimizer
