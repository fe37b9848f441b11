// Nearest-position queries over a fixed point set, with the exact answer of
// a linear scan in index order: squared distances computed in 32-bit floats
// as dx*dx + dy*dy + dz*dz, a candidate wins only when strictly nearer, so on
// equal distances the lowest index wins; nothing wins unless it is nearer
// than the largest finite float. A k-d tree with per-node bounding boxes
// gives that answer in about log U per query.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace quelt_optimizer {

class NearestPositionIndex {
public:
    using Point = std::array<float, 3>;
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

    explicit NearestPositionIndex(const std::vector<Point>& points);

    // Index of the nearest point, or kNone when no point is nearer than the
    // largest finite float (a non-finite query, or overflowing distances).
    uint32_t nearest(const Point& query) const;

    // The same answer by scanning every point; the reference for tests.
    static uint32_t nearest_linear(const std::vector<Point>& points, const Point& query);

private:
    struct Node {
        Point lo, hi;             // bounding box of the node's points
        uint32_t begin, end;      // range in order_
        uint32_t left, right;     // children; left == 0 marks a leaf
        uint32_t min_index;       // lowest point index below the node
    };
    uint32_t build(uint32_t begin, uint32_t end);
    void search(uint32_t node, const Point& q, float& best, uint32_t& best_index) const;

    const std::vector<Point>& points_;
    std::vector<uint32_t> order_;  // indices of the finite points, grouped by node
    std::vector<Node> nodes_;
};

// Squared distance as the linear search computes it.
inline float squared_distance(const NearestPositionIndex::Point& a, const NearestPositionIndex::Point& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace quelt_optimizer
