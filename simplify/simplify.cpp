#include "simplify.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace Simplify {
namespace {

constexpr int32_t kMaxIterations = 100;
// References are addressed with 32-bit offsets; a collapse that would push the
// list past that is refused instead of wrapping an offset.
constexpr size_t kMaxRefs = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Fills all four error slots of `t` from the current vertex state.
void refresh_errors(const Storage& s, Triangle& t) {
    vec3f unused;
    for (int j = 0; j < 3; ++j) t.errors[j] = calculate_error(s, t.corners[j], t.corners[(j + 1) % 3], unused);
    t.errors[3] = least_error(t.errors[0], t.errors[1], t.errors[2]);
}

// A vertex is on a border when some neighbour is seen exactly once around it:
// an edge used by a single triangle. `seen` is all zeros on entry and exit.
void detect_borders(Storage& s) {
    std::vector<int32_t> seen(s.vertices.size(), 0);
    for (Vertex& v : s.vertices) v.on_border = 0;
    for (const Vertex& v : s.vertices) {
        const Ref* begin = s.refs.data() + v.first_ref;
        const Ref* end = begin + v.ref_count;
        for (const Ref* r = begin; r != end; ++r)
            for (int32_t id : s.triangles[static_cast<size_t>(r->triangle)].corners) ++seen[static_cast<size_t>(id)];
        for (const Ref* r = begin; r != end; ++r)
            for (int32_t id : s.triangles[static_cast<size_t>(r->triangle)].corners)
                if (seen[static_cast<size_t>(id)] == 1) s.vertices[static_cast<size_t>(id)].on_border = 1;
        for (const Ref* r = begin; r != end; ++r)
            for (int32_t id : s.triangles[static_cast<size_t>(r->triangle)].corners) seen[static_cast<size_t>(id)] = 0;
    }
}

void accumulate_quadrics(Storage& s) {
    for (Vertex& v : s.vertices) v.quadric = QuadricMatrix{};
    for (Triangle& t : s.triangles) {
        const vec3f& p0 = s.vertices[static_cast<size_t>(t.corners[0])].position;
        const vec3f& p1 = s.vertices[static_cast<size_t>(t.corners[1])].position;
        const vec3f& p2 = s.vertices[static_cast<size_t>(t.corners[2])].position;
        // Zero-area faces give a NaN normal on purpose: the NaN spreads into
        // the corner quadrics and keeps every edge there from collapsing.
        const vec3f n = normalized(cross(p1 - p0, p2 - p0));
        t.normal = n;
        const QuadricMatrix plane = QuadricMatrix::from_plane(n.x, n.y, n.z, -dot(n, p0));
        for (int32_t id : t.corners) s.vertices[static_cast<size_t>(id)].quadric += plane;
    }
}

}  // namespace

double collapse_threshold(int32_t iteration, double aggressiveness) {
    return 1e-9 * std::pow(static_cast<double>(iteration) + 3.0, aggressiveness);
}

double least_error(double e0, double e1, double e2) {
    double least = e0;
    for (double e : {e1, e2})
        if (std::isnan(least) || e < least) least = e;
    return least;
}

void update_mesh(Storage& s, int32_t iteration) {
    if (iteration > 0) std::erase_if(s.triangles, [](const Triangle& t) { return t.removed != 0; });

    for (Vertex& v : s.vertices) {
        v.first_ref = 0;
        v.ref_count = 0;
    }
    for (const Triangle& t : s.triangles)
        for (int32_t id : t.corners) ++s.vertices[static_cast<size_t>(id)].ref_count;
    int32_t offset = 0;
    for (Vertex& v : s.vertices) {
        v.first_ref = offset;
        offset += v.ref_count;
        v.ref_count = 0;
    }
    // Collapses append survivors' references until the next rebuild; room
    // for about as many again as a rebuild holds avoids early regrowth.
    if (iteration == 0) s.refs.reserve(6 * s.triangles.size());
    s.refs.resize(3 * s.triangles.size());
    for (size_t i = 0; i < s.triangles.size(); ++i) {
        const Triangle& t = s.triangles[i];
        for (int32_t c = 0; c < 3; ++c) {
            Vertex& v = s.vertices[static_cast<size_t>(t.corners[c])];
            s.refs[static_cast<size_t>(v.first_ref + v.ref_count)] = Ref{static_cast<int32_t>(i), c};
            ++v.ref_count;
        }
    }

    if (iteration == 0) {
        detect_borders(s);
        accumulate_quadrics(s);
        for (Triangle& t : s.triangles) refresh_errors(s, t);
    }
}

double calculate_error(const Storage& s, int32_t a, int32_t b, vec3f& p) {
    const Vertex& va = s.vertices[static_cast<size_t>(a)];
    const Vertex& vb = s.vertices[static_cast<size_t>(b)];
    const QuadricMatrix q = va.quadric + vb.quadric;
    const bool border = va.on_border != 0 && vb.on_border != 0;
    const double* m = q.m;
    const double det = det3(m[0], m[1], m[2], m[1], m[4], m[5], m[2], m[5], m[7]);

    if (det != 0.0 && !border) {
        // Minimum of the quadric: solve A p = -r column by column.
        p.x = det3(-m[3], m[1], m[2], -m[6], m[4], m[5], -m[8], m[5], m[7]) / det;
        p.y = det3(m[0], -m[3], m[2], m[1], -m[6], m[5], m[2], -m[8], m[7]) / det;
        p.z = det3(m[0], m[1], -m[3], m[1], m[4], -m[6], m[2], m[5], -m[8]) / det;
        return quadric_error(q, p);
    }

    // No unique minimum (or a border edge, which must stay on the border):
    // try the ends and the middle. Later candidates win ties, so a flat
    // region collapses to midpoints rather than drifting to one end.
    const vec3f mid = (va.position + vb.position) / 2.0;
    const double e1 = quadric_error(q, va.position);
    const double e2 = quadric_error(q, vb.position);
    const double e3 = quadric_error(q, mid);
    const double least = least_error(e1, e2, e3);
    p = va.position;  // stays when every candidate is NaN
    if (e1 == least) p = va.position;
    if (e2 == least) p = vb.position;
    if (e3 == least) p = mid;
    return least;
}

bool flipped(const Storage& s, const vec3f& p, int32_t /*a*/, int32_t b, const Vertex& va, const Vertex& /*vb*/,
             std::vector<int32_t>& scratch) {
    for (int32_t k = 0; k < va.ref_count; ++k) {
        const Ref& r = s.refs[static_cast<size_t>(va.first_ref + k)];
        const Triangle& t = s.triangles[static_cast<size_t>(r.triangle)];
        if (t.removed) continue;
        const int32_t id1 = t.corners[(r.corner + 1) % 3];
        const int32_t id2 = t.corners[(r.corner + 2) % 3];
        if (id1 == b || id2 == b) {
            scratch[static_cast<size_t>(k)] = 1;
            continue;
        }
        const vec3f d1 = normalized(s.vertices[static_cast<size_t>(id1)].position - p);
        const vec3f d2 = normalized(s.vertices[static_cast<size_t>(id2)].position - p);
        if (std::fabs(dot(d1, d2)) > 0.999) return true;
        const vec3f n = normalized(cross(d1, d2));
        scratch[static_cast<size_t>(k)] = 0;
        // Compared with the input normal, not the current one, so that many
        // small tilts cannot add up to a fold.
        if (dot(n, t.normal) < 0.2) return true;
    }
    return false;
}

void update_triangles(Storage& s, int32_t a, const Vertex& v, const std::vector<int32_t>& scratch,
                      int32_t& removed_count) {
    // `v` may live in s.vertices, which does not change here; s.refs grows,
    // so entries are read by index and copied before appending.
    const int32_t first = v.first_ref;
    const int32_t count = v.ref_count;
    for (int32_t k = 0; k < count; ++k) {
        const Ref r = s.refs[static_cast<size_t>(first + k)];
        Triangle& t = s.triangles[static_cast<size_t>(r.triangle)];
        if (t.removed) continue;
        if (scratch[static_cast<size_t>(k)] == 1) {
            t.removed = 1;
            ++removed_count;
            continue;
        }
        t.corners[r.corner] = a;
        t.changed = 1;
        refresh_errors(s, t);
        s.refs.push_back(r);
    }
}

void simplify_mesh(Storage& s, int32_t target, double aggressiveness) {
    for (Triangle& t : s.triangles) t.removed = 0;
    // Removals are counted from the start while update_mesh shrinks the list,
    // so progress is measured against the initial count.
    const int64_t initial = static_cast<int64_t>(s.triangles.size());
    int32_t removed = 0;
    const auto reached = [&] { return initial - removed <= target; };
    // Typical valences are far below this; larger ones grow the lists once.
    s.scratch_a.reserve(64);
    s.scratch_b.reserve(64);

    for (int32_t iteration = 0; iteration < kMaxIterations; ++iteration) {
        if (reached()) break;
        if (iteration % 5 == 0) update_mesh(s, iteration);
        for (Triangle& t : s.triangles) t.changed = 0;
        const double threshold = collapse_threshold(iteration, aggressiveness);

        for (size_t i = 0; i < s.triangles.size(); ++i) {
            Triangle& t = s.triangles[i];
            if (!(t.errors[3] <= threshold) || t.removed || t.changed) continue;
            for (int j = 0; j < 3; ++j) {
                if (!(t.errors[j] < threshold)) continue;
                const int32_t a = t.corners[j];
                const int32_t b = t.corners[(j + 1) % 3];
                Vertex& va = s.vertices[static_cast<size_t>(a)];
                const Vertex& vb = s.vertices[static_cast<size_t>(b)];
                if (va.on_border != vb.on_border) continue;
                if (s.refs.size() + static_cast<size_t>(va.ref_count) + static_cast<size_t>(vb.ref_count) > kMaxRefs)
                    continue;

                vec3f p;
                calculate_error(s, a, b, p);
                s.scratch_a.resize(static_cast<size_t>(va.ref_count));
                s.scratch_b.resize(static_cast<size_t>(vb.ref_count));
                if (flipped(s, p, a, b, va, vb, s.scratch_a) || flipped(s, p, b, a, vb, va, s.scratch_b)) continue;

                va.position = p;
                va.quadric = va.quadric + vb.quadric;  // a == b is possible on degenerate input
                const size_t start = s.refs.size();
                update_triangles(s, a, va, s.scratch_a, removed);
                update_triangles(s, a, vb, s.scratch_b, removed);
                const size_t added = s.refs.size() - start;
                // Reuse a's old range when the survivors fit; otherwise point
                // a at the freshly appended entries.
                if (added <= static_cast<size_t>(va.ref_count)) {
                    std::copy(s.refs.begin() + static_cast<std::ptrdiff_t>(start), s.refs.end(),
                              s.refs.begin() + va.first_ref);
                } else {
                    va.first_ref = static_cast<int32_t>(start);
                }
                va.ref_count = static_cast<int32_t>(added);
                break;
            }
            if (reached()) break;
        }
    }
    compact_mesh(s);
}

void compact_mesh(Storage& s) {
    // ref_count is free at this point and serves as the "in use" mark.
    for (Vertex& v : s.vertices) v.ref_count = 0;
    size_t kept = 0;
    for (size_t i = 0; i < s.triangles.size(); ++i) {
        if (s.triangles[i].removed) continue;
        s.triangles[kept] = s.triangles[i];
        for (int32_t id : s.triangles[kept].corners) s.vertices[static_cast<size_t>(id)].ref_count = 1;
        ++kept;
    }
    s.triangles.resize(kept);

    // The new number goes to first_ref of the old slot; only the position is
    // moved, so old slots still hold their new number for the remap below.
    int32_t used = 0;
    for (size_t i = 0; i < s.vertices.size(); ++i) {
        Vertex& v = s.vertices[i];
        if (v.ref_count == 0) continue;
        v.first_ref = used;
        s.vertices[static_cast<size_t>(used)].position = v.position;
        ++used;
    }
    for (Triangle& t : s.triangles)
        for (int32_t& id : t.corners) id = s.vertices[static_cast<size_t>(id)].first_ref;
    s.vertices.resize(static_cast<size_t>(used));
}

}  // namespace Simplify
