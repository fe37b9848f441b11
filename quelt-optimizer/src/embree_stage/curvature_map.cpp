/*
 * Turns a triangle mesh into one bend score per point. The adjacency lists and area weights are
 * built once up front, and the worker threads then only read them. Each thread takes a range of
 * points and walks outwards from each one breadth first, with its own stamps and queue, and writes
 * only the values of its own points, so no locking is needed. Where nothing can be measured, the
 * neutral 0.5 filled in at the start or chosen at the end stands.
 */
#include "embree_stage/curvature_map.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace quelt_optimizer {
namespace {

using ao::Vec3;

// The points each point shares a triangle with, each once.
struct Neighbours {
    std::vector<uint64_t> first;  // size + 1 offsets into `point`
    std::vector<uint32_t> point;
};

// A counting pass sizes the lists, a second pass fills them and a third tidies them, so all
// neighbours share one array instead of one allocation per point. Both ends of every triangle edge
// are recorded, which makes the relation symmetric.
Neighbours neighbours_of(size_t count, const std::vector<uint32_t>& triangles) {
    Neighbours adjacency;
    adjacency.first.assign(count + 1, 0);
    // Each corner brings two neighbours. Counting at index + 1 lets the running sum below turn
    // counts into start offsets: a point in three triangles reserves six slots.
    for (uint32_t index : triangles) adjacency.first[index + 1] += 2;
    for (size_t v = 0; v < count; ++v) adjacency.first[v + 1] += adjacency.first[v];
    adjacency.point.resize(adjacency.first[count]);
    std::vector<uint64_t> fill(adjacency.first.begin(), adjacency.first.end() - 1);
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = triangles[t + k];
            adjacency.point[fill[a]++] = triangles[t + (k + 1) % 3];
            adjacency.point[fill[a]++] = triangles[t + (k + 2) % 3];
        }
    }
    // Sorted and without repeats (nor the point itself, which a degenerate
    // triangle would add), compacted in place.
    uint64_t out = 0;
    for (size_t v = 0; v < count; ++v) {
        const auto begin = adjacency.point.begin() + static_cast<std::ptrdiff_t>(adjacency.first[v]);
        const auto end = adjacency.point.begin() + static_cast<std::ptrdiff_t>(adjacency.first[v + 1]);
        std::sort(begin, end);
        // Overwritten only after both bounds were read, and the next round still finds its own old
        // offset in first[v + 1]. `out` never passes the old start of v, so the compaction cannot
        // overwrite entries not yet read.
        adjacency.first[v] = out;
        // Starting from v is harmless because v is skipped anyway. For v = 3 the sorted run 1, 1,
        // 3, 5, 5 becomes 1, 5.
        uint32_t last = static_cast<uint32_t>(v);
        for (auto it = begin; it != end; ++it) {
            if (*it == last || *it == v) continue;
            last = *it;
            adjacency.point[out++] = *it;
        }
    }
    adjacency.first[count] = out;
    adjacency.point.resize(out);
    return adjacency;
}

// A third of the area of every triangle a point belongs to.
std::vector<float> point_areas(const std::vector<Vec3>& positions, const std::vector<uint32_t>& triangles) {
    std::vector<float> area(positions.size(), 0.0f);
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const Vec3& a = positions[triangles[t]];
        const Vec3 ab = ao::sub(positions[triangles[t + 1]], a), ac = ao::sub(positions[triangles[t + 2]], a);
        // The cross product's length is twice the area, hence 6 and not 3: legs of 1 and 1 at a
        // right angle give 1 / 6, a third of 0.5.
        const float third = ao::length(ao::cross(ab, ac)) / 6.0f;
        // One triangle with a broken position would otherwise turn the weight of all its points
        // into NaN or infinity.
        if (!std::isfinite(third)) continue;
        for (int k = 0; k < 3; ++k) area[triangles[t + k]] += third;
    }
    return area;
}

// Per thread: which points the current walk has met (by generation, so
// nothing is cleared between points) and its queue.
struct Walk {
    std::vector<uint32_t> met;
    std::vector<uint32_t> queue;
    uint32_t generation = 0;
};

}  // namespace

std::vector<float> curvature_values(const std::vector<Vec3>& positions, const std::vector<Vec3>& normals,
                                      const std::vector<uint32_t>& triangles, float radius) {
    const size_t n = positions.size();
    std::vector<float> values(n, 0.5f);
    if (n == 0) return values;
    const Neighbours adjacency = neighbours_of(n, triangles);
    const std::vector<float> area = point_areas(positions, triangles);
    if (!(std::isfinite(radius) && radius > 0.0f)) return values;
    const float r = radius;
    const float r2 = r * r;

    tbb::enumerable_thread_specific<Walk> walks;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& range) {
        Walk& walk = walks.local();
        // Sized on a thread's first range only. Later ranges keep the stamps and go on counting
        // generations, so old stamps stay below the current one.
        if (walk.met.size() != n) walk.met.assign(n, 0);
        for (size_t v = range.begin(); v != range.end(); ++v) {
            // After the counter wraps, old stamps could equal a new generation, and 0 is what
            // unmet points hold, so the stamps are cleared and counting restarts at 1.
            if (++walk.generation == 0) {
                std::fill(walk.met.begin(), walk.met.end(), 0);
                walk.generation = 1;
            }
            const uint32_t generation = walk.generation;
            const Vec3& p = positions[v];
            const Vec3& normal = normals[v];
            walk.queue.clear();
            walk.queue.push_back(static_cast<uint32_t>(v));
            walk.met[v] = generation;
            double sum = 0.0, weight = 0.0;
            // Indexed rather than iterated because the queue grows inside the loop. v is at the
            // head, so its own triangles are handled before any farther point.
            for (size_t head = 0; head < walk.queue.size(); ++head) {
                const uint32_t u = walk.queue[head];
                for (uint64_t e = adjacency.first[u]; e < adjacency.first[u + 1]; ++e) {
                    const uint32_t j = adjacency.point[e];
                    if (walk.met[j] == generation) continue;
                    const Vec3 d = ao::sub(positions[j], p);
                    const float distance2 = ao::dot(d, d);
                    const bool within = distance2 <= r2;
                    // Beyond the disc only the points of v's own triangles count.
                    if (!within && u != v) continue;
                    walk.met[j] = generation;
                    // A far point of v's own triangles is counted but not queued, so the walk
                    // never continues through a point outside the disc.
                    if (within) walk.queue.push_back(j);
                    // A point at the same place as v gives no direction to measure, but it is
                    // already queued, so the walk still passes through it.
                    if (!(distance2 > 0.0f)) continue;
                    // With normal (0, 0, 1), d = (0.6, 0, -0.2) and r = 0.5, this is 0.4 / 0.4 *
                    // 0.5 = 0.5. If all neighbours agreed, the value would be 0.75; with d
                    // pointing up by 0.2 instead it would be 0.25.
                    const float bend = -2.0f * ao::dot(d, normal) / distance2 * r;
                    if (!std::isfinite(bend)) continue;
                    sum += static_cast<double>(area[j]) * std::clamp(bend, -1.0f, 1.0f);
                    weight += area[j];
                }
            }
            // The weight stays 0 for a point without neighbours, or whose neighbours all have zero
            // area.
            const double value = weight > 0.0 ? 0.5 + 0.5 * sum / weight : 0.5;
            values[v] = static_cast<float>(std::clamp(value, 0.0, 1.0));
        }
    });
    return values;
}

}  // namespace quelt_optimizer
