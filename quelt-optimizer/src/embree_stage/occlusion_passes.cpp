#include "embree_stage/occlusion_passes.hpp"

#include <algorithm>
#include <cmath>

namespace quelt_optimizer {

using ao::Vec3;

Azimuths::Azimuths(uint64_t n) {
    const size_t tabulated = static_cast<size_t>(std::min<uint64_t>(n, kMaxTable));
    cos_.resize(tabulated);
    sin_.resize(tabulated);
    for (size_t i = 0; i < tabulated; ++i) compute(i, cos_[i], sin_[i]);
}

void Azimuths::compute(uint64_t i, float& c, float& s) {
    const float phi = ao::kTwoPi * ao::radical_inverse(static_cast<uint32_t>(i));
    c = std::cos(phi);
    s = std::sin(phi);
}

bool faces_surface(const RayScene& rs, const SceneQuantities& q, const Vec3& p, const Vec3& n) {
    return rs.intersect(ao::add(p, ao::scale(n, q.epsilon)), n, q.orientation);
}

uint8_t occlusion_at(const RayScene& rs, const SceneQuantities& q, const PassSetup& pass, const Azimuths& azimuths,
                     const Vec3& p, const Vec3& n, uint32_t vertex, const StopToken& stop, int facing) {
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
        if (first % kStopCheckEvery == 0 && first != 0 && stop.stopped()) return kStoppedValue;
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
                const float t = q.ground->distance(origin, directions[k], pass.tfar);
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

}  // namespace quelt_optimizer
