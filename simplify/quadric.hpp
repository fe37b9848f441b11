// Geometry records of the simplifier: a double-precision point/vector and the
// symmetric 4x4 plane quadric. Everything here is 64-bit floating point so
// that error sums over many faces keep their precision; positions are only
// narrowed to float at the flat interface.
#pragma once

#include <cmath>

namespace Simplify {

struct vec3f {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

inline vec3f operator+(const vec3f& a, const vec3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3f operator-(const vec3f& a, const vec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3f operator*(const vec3f& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline vec3f operator/(const vec3f& a, double s) { return {a.x / s, a.y / s, a.z / s}; }
inline double dot(const vec3f& a, const vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3f cross(const vec3f& a, const vec3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const vec3f& a) { return std::sqrt(dot(a, a)); }
// A zero vector becomes NaN rather than staying zero: callers rely on NaN
// comparisons being false so that degenerate geometry neither passes nor
// fails a test by accident of a zero.
inline vec3f normalized(const vec3f& a) { return a / length(a); }

// Symmetric 4x4 matrix stored as its upper triangle:
//   | m0 m1 m2 m3 |
//   | m1 m4 m5 m6 |
//   | m2 m5 m7 m8 |
//   | m3 m6 m8 m9 |
struct QuadricMatrix {
    double m[10] = {};

    // Squared distance to the plane a*x + b*y + c*z + d = 0 (unit normal).
    static QuadricMatrix from_plane(double a, double b, double c, double d) {
        return {{a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d}};
    }

    QuadricMatrix& operator+=(const QuadricMatrix& o) {
        for (int i = 0; i < 10; ++i) m[i] += o.m[i];
        return *this;
    }
    friend QuadricMatrix operator+(QuadricMatrix a, const QuadricMatrix& b) { return a += b; }
};

// v^T Q v with v = (x, y, z, 1).
inline double quadric_error(const QuadricMatrix& q, double x, double y, double z) {
    const double* m = q.m;
    return m[0] * x * x + 2 * m[1] * x * y + 2 * m[2] * x * z + 2 * m[3] * x + m[4] * y * y + 2 * m[5] * y * z +
           2 * m[6] * y + m[7] * z * z + 2 * m[8] * z + m[9];
}
inline double quadric_error(const QuadricMatrix& q, const vec3f& p) { return quadric_error(q, p.x, p.y, p.z); }

// Determinant of the 3x3 matrix given row by row.
inline double det3(double a11, double a12, double a13, double a21, double a22, double a23, double a31, double a32,
                   double a33) {
    return a11 * (a22 * a33 - a23 * a32) - a12 * (a21 * a33 - a23 * a31) + a13 * (a21 * a32 - a22 * a31);
}

}  // namespace Simplify
