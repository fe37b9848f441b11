#include "embree_stage/occlusion_passes.hpp"

#include <algorithm>
#include <cmath>

namespace quelt_optimizer {

using ao::Vec3;

Azimuths::Azimuths(uint64_t n, bool progressive) : progressive_(progressive) {
    const size_t tabulated = static_cast<size_t>(std::min<uint64_t>(n, kMaxTable));
    cos_.resize(tabulated);
    sin_.resize(tabulated);
    for (size_t i = 0; i < tabulated; ++i) compute(i, cos_[i], sin_[i]);
}

void Azimuths::compute(uint64_t i, float& c, float& s) const {
    const uint32_t k = static_cast<uint32_t>(i);
    const float phi = ao::kTwoPi * (progressive_ ? ao::sobol_second(k) : ao::radical_inverse(k));
    c = std::cos(phi);
    s = std::sin(phi);
}

bool faces_surface(const RayScene& rs, const SceneQuantities& q, const Vec3& p, const Vec3& n) {
    return rs.intersect(ao::add(p, ao::scale(n, q.epsilon)), n, q.orientation);
}

uint8_t occlusion_at(const RayScene& rs, const SceneQuantities& q, const PassSetup& pass, const Azimuths& azimuths,
                     const Vec3& p, const Vec3& n, uint32_t vertex, const StopToken& stop, int facing) {
    return estimate_occlusion(rs, q, pass, azimuths, p, n, vertex, stop, facing).value;
}

VertexEstimate estimate_occlusion(const RayScene& rs, const SceneQuantities& q, const PassSetup& pass,
                                  const Azimuths& azimuths, const Vec3& p, const Vec3& n, uint32_t vertex,
                                  const StopToken& stop, int facing, const Surroundings* around) {
    // A renderer takes the normal as given; so does the classic model. The
    // turn for a surface close in front would, in a narrow crease, send the
    // rays out of the crease's back and call it open.
    // Thickness looks into the model: always the inverted normal.
    const bool facing_surface =
        pass.thickness ||
        (pass.model != AoModel::Classic && (facing >= 0 ? facing != 0 : faces_surface(rs, q, p, n)));
    const Vec3 n_oriented = facing_surface ? Vec3{-n[0], -n[1], -n[2]} : n;
    const ao::Frame frame = ao::make_frame(n, n_oriented);
    const Vec3 origin = ao::add(p, ao::scale(n_oriented, q.epsilon));
    const float shift = ao::radical_inverse(vertex + pass.sequence_offset);
    const bool adaptive = pass.max_error > 0.0f;  // false for NaN
    // The variance is taken over the rays and two imagined ones, one open
    // and one occluded: rounds whose rays all agree (all open beside a
    // small occluder the first rounds missed) then still show a spread of
    // about 1/n, and a vertex stops only once n is large enough for that to
    // lie below the target, not at once, which would bias open places
    // brighter.
    const double limit = adaptive ? static_cast<double>(pass.max_error) / 255.0 : 0.0;

    constexpr int kWidth = RayScene::kPacketWidth;
    Vec3 directions[kWidth];
    Vec3 origins[kWidth];
    float distances[kWidth];
    float sum = 0.0f;
    double sum_squares = 0.0;
    uint64_t next_round = kFirstAdaptiveRound;
    // About a tenth of a millisecond of rays between two looks at the flag.
    constexpr uint64_t kStopCheckEvery = 64 * kWidth;
    uint64_t first = 0;
    for (; first < pass.samples; first += kWidth) {
        if (first % kStopCheckEvery == 0 && first != 0 && stop.stopped()) return {kStoppedValue, first};
        if (adaptive && first == next_round) {
            // se^2 = s^2 / n, s^2 = (m * sumsq - sum^2) / (m (m - 1)) over the
            // m = n + 2 values.
            const double n = static_cast<double>(first);
            const double m = n + 2.0;
            const double s1 = static_cast<double>(sum) + 1.0, s2 = sum_squares + 1.0;
            const double spread = m * s2 - s1 * s1;
            if (spread <= limit * limit * n * m * (m - 1.0)) break;
            next_round *= 2;
        }
        const int count = static_cast<int>(std::min<uint64_t>(kWidth, pass.samples - first));
        for (int k = 0; k < count; ++k) {
            const uint64_t i = first + static_cast<uint64_t>(k);
            const float u = adaptive ? ao::shifted(ao::radical_inverse(static_cast<uint32_t>(i)), shift)
                                     : ao::sample_u(i, pass.samples, shift);
            float cos_theta, sin_theta, cos_phi, sin_phi;
            if (pass.cosine_weighted) {
                ao::cosine_polar(u, cos_theta, sin_theta);
            } else {
                ao::uniform_polar(u, cos_theta, sin_theta);
            }
            azimuths.get(i, cos_phi, sin_phi);
            SurfacePoint point;
            const uint32_t k32 = static_cast<uint32_t>(i);
            if (around != nullptr &&
                fan_point(*around->fans, *around->positions, *around->normals, *around->triangles, vertex,
                          ao::radical_inverse_base(k32, 3), ao::radical_inverse_base(k32, 5),
                          ao::radical_inverse_base(k32, 7), point)) {
                const Vec3 oriented = facing_surface ? Vec3{-point.normal[0], -point.normal[1], -point.normal[2]}
                                                     : point.normal;
                const ao::Frame local = ao::make_frame(point.normal, oriented);
                directions[k] = ao::sample_direction(local, cos_theta, sin_theta, cos_phi, sin_phi);
                origins[k] = ao::add(point.position, ao::scale(oriented, q.epsilon));
            } else {
                directions[k] = ao::sample_direction(frame, cos_theta, sin_theta, cos_phi, sin_phi);
                origins[k] = origin;
            }
        }
        if (around != nullptr) {
            rs.intersect_rays(origins, directions, count, pass.tfar, distances);
        } else {
            rs.intersect_packet(origin, directions, count, pass.tfar, distances);
        }
        if (q.ground) {
            for (int k = 0; k < count; ++k) {
                const float t = q.ground->distance(origins[k], directions[k], pass.tfar);
                if (t >= 0.0f && (distances[k] < 0.0f || t < distances[k])) distances[k] = t;
            }
        }
        for (int k = 0; k < count; ++k) {
            float value = 1.0f;
            if (pass.thickness) {
                value = distances[k] >= 0.0f ? 1.0f - distances[k] / pass.tfar : 0.0f;
            } else if (distances[k] >= 0.0f) {
                if (pass.model == AoModel::Classic) {
                    value = 0.0f;
                } else {
                    const float x = distances[k] / pass.tfar;
                    value = pass.distance_power == 2 ? x * x : x * x * x;
                }
            }
            sum += value;
            if (adaptive) sum_squares += static_cast<double>(value) * value;
        }
    }
    const uint64_t cast = std::min(first, pass.samples);
    return {ao::quantise_occlusion(sum, cast), cast, sum};
}

}  // namespace quelt_optimizer
