// Both simplifiers on closed meshes of about 100,000 and 1,000,000 triangles
// at ratios 0.5 and 0.1: time (triangles per second of input) and surface
// error of the result against its input, relative to the input's bounding-box
// diagonal: the symmetric Hausdorff distance and the mean distance, estimated
// from points sampled uniformly by area on both surfaces, each measured to the
// nearest point of the other surface with an Embree closest-point query.
//
// Each time is the best of three runs, so the first run's fresh pages do not
// count against whichever algorithm happens to go first.
//
//   simplify_bench [samples=100000] [mesh filter] [algorithm filter]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "accessors/accessors.hpp"
#include "embree_stage/embree_compat.hpp"
#include "glb/glb.hpp"
#include "simplify_stage/simplify_stage.hpp"

using namespace quelt_optimizer;

namespace {

using Vec3d = std::array<double, 3>;

// A flat triangle list: vertex i starts at p[3 * i] and triangle k at t[3 * k], so the counts are
// p.size() / 3 and t.size() / 3.
struct Mesh {
    std::vector<float> p;  // xyz
    std::vector<uint32_t> t;
};

// A bumpy torus: closed, no border, curvature everywhere.
Mesh torus(int u_steps, int v_steps) {
    Mesh m;
    // Vertex (i, j) gets index i * v_steps + j, the numbering that the lambda in the triangle loop
    // relies on. Swapping the two loops here would scramble the faces.
    for (int i = 0; i < u_steps; ++i) {
        for (int j = 0; j < v_steps; ++j) {
            const double u = 2 * M_PI * i / u_steps, v = 2 * M_PI * j / v_steps;
            // The tube radius stays within 0.35 plus or minus 0.04, well under the ring radius of
            // 1, so the bumps never close the hole.
            const double r = 0.35 + 0.03 * std::sin(7 * u) * std::cos(5 * v) + 0.01 * std::sin(23 * u + 11 * v);
            const double x = (1 + r * std::cos(v)) * std::cos(u), y = r * std::sin(v), z = (1 + r * std::cos(v)) * std::sin(u);
            m.p.insert(m.p.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
        }
    }
    for (int i = 0; i < u_steps; ++i) {
        for (int j = 0; j < v_steps; ++j) {
            // Both steps wrap around, which closes the surface without doubled vertices along a
            // seam: with 250 x 200 steps, at(250, 0) is vertex 0 again.
            auto at = [&](int a, int b) { return static_cast<uint32_t>(((a + u_steps) % u_steps) * v_steps + (b + v_steps) % v_steps); };
            // Two triangles per grid cell. They run along their shared diagonal in opposite
            // directions, so the winding is the same over the whole surface.
            m.t.insert(m.t.end(), {at(i, j), at(i, j + 1), at(i + 1, j), at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)});
        }
    }
    return m;
}

// Packs the mesh into one buffer, positions first and indices right after them. The byte offset of
// the second view, v * 12, must equal the p.size() * 4 used by the copy: 50,000 vertices put the
// indices at byte 600,000.
GlbData document(const Mesh& m) {
    GlbData glb;
    glb.bin.resize(m.p.size() * 4 + m.t.size() * 4);
    std::memcpy(glb.bin.data(), m.p.data(), m.p.size() * 4);
    std::memcpy(glb.bin.data() + m.p.size() * 4, m.t.data(), m.t.size() * 4);
    const size_t v = m.p.size() / 3;
    glb.json = {{"accessors", Json::array({Json{{"bufferView", 0}, {"componentType", quelt_optimizer::kFloat}, {"count", v}, {"type", "VEC3"}},
                                           Json{{"bufferView", 1}, {"componentType", quelt_optimizer::kUnsignedInt}, {"count", m.t.size()}, {"type", "SCALAR"}}})},
                {"bufferViews", Json::array({Json{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", v * 12}},
                                             Json{{"buffer", 0}, {"byteOffset", v * 12}, {"byteLength", m.t.size() * 4}}})},
                {"buffers", Json::array({Json{{"byteLength", glb.bin.size()}}})},
                {"meshes", Json::array({Json{{"primitives", Json::array({Json{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}})}}})}};
    return glb;
}

// Goes through the accessors that the primitive names now, not through the offsets document()
// wrote, since the simplifier may have laid out the data anew. The primitive must have both
// POSITION and indices.
Mesh read_back(const GlbData& glb) {
    const Json& prim = glb.json["meshes"][0]["primitives"][0];
    auto p = read_vec3_accessor(prim["attributes"]["POSITION"].get<uint64_t>(), glb.json["accessors"], glb.json, glb.bin);
    auto t = read_indices(prim["indices"].get<uint64_t>(), glb.json["accessors"], glb.json, glb.bin);
    Mesh m;
    for (const auto& v : *p) m.p.insert(m.p.end(), v.begin(), v.end());
    m.t = *t;
    return m;
}

// Discards progress so that no printing falls into the timed runs, and never asks for a cancel.
class Quiet : public ProgressReporter {
public:
    void start_stage(const std::string&, uint64_t) override {}
    void advance(uint64_t) override {}
    void finish_stage() override {}
    void log(const std::string&) override {}
    bool is_cancelled() override { return false; }
};

// Widens the stored floats, so all the distance arithmetic below runs in double.
Vec3d vertex(const Mesh& m, uint32_t i) { return {m.p[3 * i], m.p[3 * i + 1], m.p[3 * i + 2]}; }
Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3d madd(const Vec3d& a, const Vec3d& b, double s) { return {a[0] + b[0] * s, a[1] + b[1] * s, a[2] + b[2] * s}; }

// Closest point of triangle abc to p (Voronoi regions of the corners, edges
// and face, in turn).
Vec3d closest_on_triangle(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
    // The order of the tests matters: each region is decided on the understanding that the earlier
    // ones were ruled out, and the face formula at the end holds only when no corner or edge
    // claimed the point. A triangle shrunk to a single point returns here, because both products
    // are 0.
    const Vec3d ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Vec3d bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    // Nearest to edge ab, at the fraction where p projects onto it. With a = (0,0,0), b = (1,0,0),
    // c = (0,1,0) and p = (0.5,-1,0), d1 is 0.5 and d3 is -0.5, which gives the middle of the
    // edge.
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return madd(a, ab, d1 / (d1 - d3));
    const Vec3d cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return madd(a, ac, d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    // Edge bc, walked from b. In the same triangle p = (1,1,0) makes both differences 1, so the
    // result is (0.5,0.5,0).
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return madd(b, sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // Inside the face, va, vb and vc are the unscaled barycentric weights of a, b and c. For p =
    // (0.25,0.25,1) over the same triangle they are 0.5, 0.25 and 0.25, giving (0.25,0.25,0).
    const double denom = 1 / (va + vb + vc);
    return madd(madd(a, ab, vb * denom), ac, vc * denom);
}

// State of one query, handed to the callback through userPtr. The mesh must be the one the scene
// was built from, and best holds the smallest distance met so far.
struct DistanceQuery {
    const Mesh* mesh;
    Vec3d point;
    double best;
};

// Embree calls this for each candidate triangle and leaves the exact distance to it. Shrinking the
// radius and returning true tells Embree that the search has narrowed, so it can skip everything
// farther away.
bool closest_point_callback(RTCPointQueryFunctionArguments* args) {
    auto* q = static_cast<DistanceQuery*>(args->userPtr);
    // The scene holds a single geometry whose index buffer is a copy of t, so primID alone finds
    // the triangle.
    const uint32_t* t = &q->mesh->t[3 * args->primID];
    const Vec3d c = closest_on_triangle(q->point, vertex(*q->mesh, t[0]), vertex(*q->mesh, t[1]), vertex(*q->mesh, t[2]));
    const Vec3d d = sub(c, q->point);
    const double dist = std::sqrt(dot(d, d));
    if (dist < q->best) {
        q->best = dist;
        args->query->radius = static_cast<float>(dist);
        return true;
    }
    return false;
}

// Distances from points sampled on `from` to the surface `to`: max and mean.
std::pair<double, double> one_sided(const Mesh& from, const Mesh& to, int samples, std::mt19937& rng) {
    embree::Device device(rtcNewDevice(nullptr));
    embree::Geometry geometry(rtcNewGeometry(device.get(), RTC_GEOMETRY_TYPE_TRIANGLE));
    // Embree owns these buffers, so the mesh is copied into them. The callback still reads `to`
    // itself, and both must keep the same triangle order.
    auto* vb = static_cast<float*>(rtcSetNewGeometryBuffer(geometry.get(), RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, to.p.size() / 3));
    std::memcpy(vb, to.p.data(), to.p.size() * 4);
    auto* ib = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(geometry.get(), RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, to.t.size() / 3));
    std::memcpy(ib, to.t.data(), to.t.size() * 4);
    rtcCommitGeometry(geometry.get());
    embree::Scene scene(rtcNewScene(device.get()));
    rtcAttachGeometry(scene.get(), geometry.get());
    // Builds the search structure. It has to come after the geometry is filled, committed and
    // attached, and before the first query.
    rtcCommitScene(scene.get());

    // Entry k is the summed area of triangles 0 to k, so a uniform draw up to the total picks a
    // triangle in proportion to its area.
    std::vector<double> area_prefix(from.t.size() / 3);
    double total = 0;
    for (size_t k = 0; k < area_prefix.size(); ++k) {
        const Vec3d a = vertex(from, from.t[3 * k]), b = vertex(from, from.t[3 * k + 1]), c = vertex(from, from.t[3 * k + 2]);
        const Vec3d u = sub(b, a), v = sub(c, a);
        const Vec3d n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        // The cross product of two edges is twice the triangle's area long.
        total += 0.5 * std::sqrt(dot(n, n));
        area_prefix[k] = total;
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double max_d = 0, sum = 0;
    for (int s = 0; s < samples; ++s) {
        // With areas 1 and 3 the sums are 1 and 4: a draw of 0.5 becomes 2 and picks triangle 1,
        // which gets three quarters of the samples. A triangle without area repeats the sum before
        // it and is passed over. The clamps below keep an end() result on the last triangle.
        const size_t k = static_cast<size_t>(std::lower_bound(area_prefix.begin(), area_prefix.end(), unit(rng) * total) - area_prefix.begin());
        double r1 = unit(rng), r2 = unit(rng);
        // The two numbers span a parallelogram; its far half is folded back onto the triangle,
        // which keeps the points uniform. (0.9, 0.6) becomes (0.1, 0.4).
        if (r1 + r2 > 1) r1 = 1 - r1, r2 = 1 - r2;
        const Vec3d a = vertex(from, from.t[3 * std::min(k, area_prefix.size() - 1)]);
        const Vec3d b = vertex(from, from.t[3 * std::min(k, area_prefix.size() - 1) + 1]);
        const Vec3d c = vertex(from, from.t[3 * std::min(k, area_prefix.size() - 1) + 2]);
        const Vec3d p = madd(madd(a, sub(b, a), r1), sub(c, a), r2);
        // Both this distance and the query radius start at infinity, so the nearest triangle is
        // found however far the surfaces lie apart.
        DistanceQuery q{&to, p, std::numeric_limits<double>::infinity()};
        RTCPointQuery query{};
        query.x = static_cast<float>(p[0]);
        query.y = static_cast<float>(p[1]);
        query.z = static_cast<float>(p[2]);
        query.radius = std::numeric_limits<float>::infinity();
        RTCPointQueryContext context;
        rtcInitPointQueryContext(&context);
        rtcPointQuery(scene.get(), &query, &context, closest_point_callback, &q);
        max_d = std::max(max_d, q.best);
        sum += q.best;
    }
    // The maximum covers the sampled points only, so a peak between them can be missed; more
    // samples tighten it.
    return {max_d, sum / samples};
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string mesh_filter = argc > 2 ? argv[2] : "";
    const std::string algorithm_filter = argc > 3 ? argv[3] : "";
    std::printf("%-10s %-8s %6s %10s %10s %8s %12s %12s %12s\n", "mesh", "algo", "ratio", "in tris", "out tris",
                "seconds", "in tris/s", "hausdorff", "mean dist");
    // A torus has 2 * u * v triangles: 250 x 200 gives 100,000 and 1000 x 500 gives 1,000,000.
    const struct {
        const char* name;
        int u, v;
    } meshes[] = {{"torus100k", 250, 200}, {"torus1M", 1000, 500}};
    for (const auto& shape : meshes) {
        // Filters match the whole name, so "torus" alone selects nothing; an empty filter selects
        // everything.
        if (!mesh_filter.empty() && mesh_filter != shape.name) continue;
        const Mesh input = torus(shape.u, shape.v);
        // 2.7 is twice 1 + 0.35, the width along x and z, and 0.8 roughly the height, which makes
        // about 3.9. Changing the radii in torus() means changing this too.
        const double diagonal = std::sqrt(2.7 * 2.7 * 2 + 0.8 * 0.8);  // about the torus's bounding box
        for (float ratio : {0.5f, 0.1f}) {
            for (const char* algorithm : {"meshopt", "quadric"}) {
                if (!algorithm_filter.empty() && algorithm_filter != algorithm) continue;
                GlbData glb;
                Result<SimplifyTotals> totals = Error("not run");
                double seconds = std::numeric_limits<double>::infinity();
                for (int run = 0; run < 3; ++run) {
                    // The simplifier works on the document in place, so each run needs a fresh
                    // one. Building it before the clock starts keeps the copying out of the time.
                    glb = document(input);
                    Quiet quiet;
                    const auto t0 = std::chrono::steady_clock::now();
                    totals = run_simplify(glb, algorithm, quiet, ratio);
                    seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                    if (!totals) {
                        std::fprintf(stderr, "%s failed: %s\n", algorithm, totals.error().message().c_str());
                        return 1;
                    }
                }
                // The document left by the last of the three runs is the one measured.
                const Mesh output = read_back(glb);
                // Seeded anew for each combination, so both algorithms are measured from the same
                // points on the input and a repeated run draws the same samples.
                std::mt19937 rng(1234);
                const auto [h1, m1] = one_sided(input, output, samples, rng);
                const auto [h2, m2] = one_sided(output, input, samples, rng);
                std::printf("%-10s %-8s %6.2f %10llu %10llu %8.3f %12.0f %12.3e %12.3e\n", shape.name, algorithm, ratio,
                            static_cast<unsigned long long>(totals->original_triangles),
                            static_cast<unsigned long long>(totals->simplified_triangles), seconds,
                            static_cast<double>(totals->original_triangles) / seconds, std::max(h1, h2) / diagonal,
                            0.5 * (m1 + m2) / diagonal);
                // Shows each row as soon as it is ready, even when the output goes to a pipe or a
                // file.
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
