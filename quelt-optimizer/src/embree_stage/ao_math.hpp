// The per-sample and per-vertex arithmetic of the AO bake, in 32-bit floats.
// Kept apart from the stage so that the exact numbers can be tested without
// casting rays. Internal to the embree_stage module.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quelt_optimizer::ao {

using Vec3 = std::array<float, 3>;

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& u, const Vec3& v) {
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}
inline float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Base-2 radical inverse: the bits of k mirrored, as a fraction in [0, 1).
inline float radical_inverse(uint32_t k) {
    k = (k << 16) | (k >> 16);
    k = ((k & 0x00FF00FFu) << 8) | ((k & 0xFF00FF00u) >> 8);
    k = ((k & 0x0F0F0F0Fu) << 4) | ((k & 0xF0F0F0F0u) >> 4);
    k = ((k & 0x33333333u) << 2) | ((k & 0xCCCCCCCCu) >> 2);
    k = ((k & 0x55555555u) << 1) | ((k & 0xAAAAAAAAu) >> 1);
    return static_cast<float>(k) * 2.3283064365386963e-10f;  // 2^-32, exact
}

inline constexpr float kTwoPi = 6.2831855f;

// The second dimension of the Sobol sequence (the first is
// `radical_inverse`): together, every prefix of 2^k points puts one point in
// each of 2^k equal strata of the unit square, whatever their shape, so a
// prefix of rays covers the whole hemisphere.
inline float sobol_second(uint32_t k) {
    uint32_t r = 0;
    for (uint32_t v = 1u << 31; k != 0; k >>= 1, v ^= v >> 1) {
        if (k & 1u) r ^= v;
    }
    return static_cast<float>(r) * 2.3283064365386963e-10f;
}

// Radical inverse in an odd prime base (3, 5, 7): further dimensions of a
// Halton sequence for the sample points of a vertex's surroundings.
inline float radical_inverse_base(uint32_t k, uint32_t base) {
    const double inverse = 1.0 / base;
    double factor = inverse, r = 0.0;
    while (k != 0) {
        r += (k % base) * factor;
        k /= base;
        factor *= inverse;
    }
    return static_cast<float>(r < 1.0 ? r : 0.99999994);
}

// x in [0, 1] with 3x^2 - 2x^3 = u: the inverse distribution of a
// barycentric weight over a triangle sampled with density proportional to
// that weight (Beta(2, 2)).
inline float hat_weight_inverse(float u) {
    const double x = 0.5 + std::cos((std::acos(1.0 - 2.0 * static_cast<double>(u)) + 4.0 * 3.14159265358979323846) / 3.0);
    return static_cast<float>(x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x));
}

// The tangent frame of a vertex once its normal's orientation is settled.
// `n` is the stored normal (it picks the reference axis), `n_oriented` the
// one the hemisphere is built on.
struct Frame {
    Vec3 n, t, b;
};

inline Frame make_frame(const Vec3& n, const Vec3& n_oriented) {
    const Vec3 axis = std::fabs(n[1]) < 0.999f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{1.0f, 0.0f, 0.0f};
    Vec3 t = cross(axis, n_oriented);
    const float len = length(t);
    t = len < 1e-8f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{t[0] / len, t[1] / len, t[2] / len};
    return {n_oriented, t, cross(n_oriented, t)};
}

// Direction of one sample: cos and sin of the polar angle, cos and sin of the
// azimuth. Not normalised further.
inline Vec3 sample_direction(const Frame& f, float cos_theta, float sin_theta, float cos_phi, float sin_phi) {
    const float a = sin_theta * cos_phi;
    const float b = sin_theta * sin_phi;
    return {f.n[0] * cos_theta + f.t[0] * a + f.b[0] * b, f.n[1] * cos_theta + f.t[1] * a + f.b[1] * b,
            f.n[2] * cos_theta + f.t[2] * a + f.b[2] * b};
}

// u of sample i out of n at a vertex whose sequence offset is `shift`
// (radical_inverse(v + 1) for the main pass, (v + 7) for the detail pass).
inline float sample_u(uint64_t i, uint64_t n, float shift) {
    return (static_cast<float>(i) + shift) / static_cast<float>(n);
}

// Cosine-weighted (main pass) and uniform (detail pass) polar angles.
inline void cosine_polar(float u, float& cos_theta, float& sin_theta) {
    cos_theta = std::sqrt(std::fmax(1.0f - u, 0.0f));
    sin_theta = std::sqrt(u);
}
inline void uniform_polar(float u, float& cos_theta, float& sin_theta) {
    cos_theta = u;
    sin_theta = std::sqrt(std::fmax(1.0f - u * u, 0.0f));
}

// Fraction of sample u for a progressive sequence shifted by `shift`.
inline float shifted(float u, float shift) {
    const float v = u + shift;
    return v < 1.0f ? v : v - 1.0f;
}

// The arithmetic below works on bytes (the bake's own values) and, with the
// same operations at a finer step, on 16-bit values: T's full scale is 1.
template <class T>
inline constexpr float kFullScale = static_cast<float>(std::numeric_limits<T>::max());

// Occlusion from the sum over n samples (misses add 1), truncated to a step.
template <class T>
inline T quantise_as(float sum, uint64_t n) {
    if (n == 0) return std::numeric_limits<T>::max();
    float v = sum / static_cast<float>(n) * kFullScale<T>;
    if (!(v < kFullScale<T>)) v = kFullScale<T>;  // also catches NaN
    if (v < 0.0f) v = 0.0f;
    return static_cast<T>(v);
}
inline uint8_t quantise_occlusion(float sum, uint64_t n) { return quantise_as<uint8_t>(sum, n); }

// Main value darkened by the detail pass (when it ran), rounded half away
// from zero to a step.
template <class T>
inline T combine_as(T main, bool detail_ran, T detail, float cavity) {
    float x = static_cast<float>(main) / kFullScale<T>;
    if (detail_ran) x = x * (1.0f - cavity * (1.0f - static_cast<float>(detail) / kFullScale<T>));
    const float r = std::round(x * kFullScale<T>);
    if (!(r > 0.0f)) return 0;  // negative or NaN
    if (r > kFullScale<T>) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}
inline uint8_t combine_occlusion(uint8_t main, bool detail_ran, uint8_t detail, float cavity) {
    return combine_as<uint8_t>(main, detail_ran, detail, cavity);
}

// Brightness factor of an occlusion value, in [minimum, 1] (NaN-ignoring).
template <class T>
inline float brightness_factor_as(T occlusion, float intensity, float minimum) {
    const float f = 1.0f - intensity * (1.0f - static_cast<float>(occlusion) / kFullScale<T>);
    return std::fmin(std::fmax(f, minimum), 1.0f);
}
inline float brightness_factor(uint8_t occlusion, float intensity, float minimum) {
    return brightness_factor_as<uint8_t>(occlusion, intensity, minimum);
}

// A value scaled by the factor, truncated toward zero, at most full scale.
template <class T>
inline T scale_as(float f, T value) {
    const float v = f * static_cast<float>(value);
    if (!(v > 0.0f)) return 0;
    if (v >= kFullScale<T>) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}
inline uint8_t scale_byte(float f, uint8_t value) { return scale_as<uint8_t>(f, value); }

}  // namespace quelt_optimizer::ao
