// The ray scene of a bake: every primitive in one Embree scene, the lengths
// that follow from the model's size, and the optional ground plane, which
// is not part of the Embree scene (a plane is cheaper to test directly, and
// it must not take part in settling a normal's orientation).
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "embree_stage/ao_math.hpp"
#include "embree_stage/embree_compat.hpp"
#include "embree_stage/primitive_vertices.hpp"
#include "error/error.hpp"

namespace quelt_optimizer {

// The plane y = `y` under the lowest point, reaching the ray length past the
// model's bounds on every side.
struct GroundPlane {
    float y = 0.0f;
    float min_x = 0.0f, max_x = 0.0f, min_z = 0.0f, max_z = 0.0f;

    // Where a ray meets the plane within `tfar`, or -1. An origin on or under
    // the plane (a face lying on it) touches it at once.
    float distance(const ao::Vec3& origin, const ao::Vec3& direction, float tfar) const;
};

// Lengths that follow from the model's size.
struct SceneQuantities {
    float max_distance;   // the main pass's ray length
    float epsilon;        // how far a ray starts off the surface
    float orientation;    // how far in front of a vertex a surface turns its normal round
    float detail_radius;  // the detail pass's ray length
    std::optional<GroundPlane> ground;
};

// `radius` is a fraction of the diagonal of every primitive's bounds.
SceneQuantities scene_quantities(const std::vector<PrimVertices>& prims, float radius, bool ground);

// One committed scene of all primitives; the handles release it on every exit.
class RayScene {
public:
    // Eight lanes: 16 was as fast on one thread but scaled worse to two
    // (wide vector units shared between sibling cores).
    static constexpr int kPacketWidth = 8;

    // `stop` ends the build of the acceleration structure early (Cancelled):
    // on a large model it is the longest step that no ray loop watches.
    Result<void> build(const std::vector<PrimVertices>& prims, const std::atomic<bool>& stop);

    // Whether a ray meets a surface within `tfar`.
    bool intersect(const ao::Vec3& origin, const ao::Vec3& direction, float tfar) const;
    // Rays that share an origin and a length, cast as one packet. A hit
    // leaves its distance in `distance`; a miss leaves a negative value.
    // Packets return the same distances as single rays, and one packet costs
    // less than its rays one at a time.
    void intersect_packet(const ao::Vec3& origin, const ao::Vec3* directions, int count, float tfar,
                          float* distance) const;
    // The same for rays that each have their own origin.
    void intersect_rays(const ao::Vec3* origins, const ao::Vec3* directions, int count, float tfar,
                        float* distance) const;

private:
    // A query after which the device reports an error counts as a miss;
    // for a packet, every ray of it.
    bool device_reported_error() const;

    embree::Device device_;
    embree::Geometry geometry_;
    embree::Scene scene_;
};

}  // namespace quelt_optimizer
