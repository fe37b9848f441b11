#include "simplify_stage/nearest_position.hpp"

#include <algorithm>
#include <cmath>

namespace quelt_optimizer {
namespace {

constexpr uint32_t kLeafSize = 8;
constexpr float kStart = std::numeric_limits<float>::max();

bool finite(const NearestPositionIndex::Point& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

}  // namespace

NearestPositionIndex::NearestPositionIndex(const std::vector<Point>& points) : points_(points) {
    // A point with a non-finite coordinate is never nearer than the start
    // distance (its distance is infinite or NaN), so it can stay out.
    order_.reserve(points.size());
    for (uint32_t i = 0; i < points.size(); ++i) {
        if (finite(points[i])) order_.push_back(i);
    }
    if (!order_.empty()) {
        nodes_.reserve(2 * (order_.size() / kLeafSize + 1));
        build(0, static_cast<uint32_t>(order_.size()));
    }
}

uint32_t NearestPositionIndex::build(uint32_t begin, uint32_t end) {
    const auto id = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back({});
    Node node{};
    node.begin = begin;
    node.end = end;
    node.lo = node.hi = points_[order_[begin]];
    node.min_index = order_[begin];
    for (uint32_t k = begin; k < end; ++k) {
        const Point& p = points_[order_[k]];
        for (int a = 0; a < 3; ++a) {
            node.lo[a] = std::min(node.lo[a], p[a]);
            node.hi[a] = std::max(node.hi[a], p[a]);
        }
        node.min_index = std::min(node.min_index, order_[k]);
    }
    if (end - begin > kLeafSize) {
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
            if (node.hi[a] - node.lo[a] > node.hi[axis] - node.lo[axis]) axis = a;
        }
        const uint32_t mid = begin + (end - begin) / 2;
        std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                         [&](uint32_t x, uint32_t y) { return points_[x][axis] < points_[y][axis]; });
        node.left = build(begin, mid);
        node.right = build(mid, end);
    }
    nodes_[id] = node;
    return id;
}

void NearestPositionIndex::search(uint32_t id, const Point& q, float& best, uint32_t& best_index) const {
    const Node& node = nodes_[id];
    // A lower bound of the float distance of every point in the box, summed
    // in the same order: rounding is monotonic, so no point inside can come
    // out nearer than this.
    float bound = 0.0f;
    for (int a = 0; a < 3; ++a) {
        float d = 0.0f;
        if (q[a] < node.lo[a]) d = q[a] - node.lo[a];
        if (q[a] > node.hi[a]) d = q[a] - node.hi[a];
        bound = bound + d * d;
    }
    if (bound > best || (bound == best && node.min_index > best_index)) return;
    if (node.left == 0) {
        for (uint32_t k = node.begin; k < node.end; ++k) {
            const uint32_t i = order_[k];
            const float d = squared_distance(points_[i], q);
            if (d < best || (d == best && i < best_index)) {
                best = d;
                best_index = i;
            }
        }
        return;
    }
    // Nearer child first so the bound tightens early.
    const Node& l = nodes_[node.left];
    const Node& r = nodes_[node.right];
    auto gap = [&](const Node& n) {
        float g = 0.0f;
        for (int a = 0; a < 3; ++a) g += std::max({n.lo[a] - q[a], q[a] - n.hi[a], 0.0f});
        return g;
    };
    if (gap(l) <= gap(r)) {
        search(node.left, q, best, best_index);
        search(node.right, q, best, best_index);
    } else {
        search(node.right, q, best, best_index);
        search(node.left, q, best, best_index);
    }
}

uint32_t NearestPositionIndex::nearest(const Point& query) const {
    if (nodes_.empty() || !finite(query)) return kNone;
    // Start just at the limit; a point must come out strictly below it.
    float best = kStart;
    uint32_t best_index = kNone;
    search(0, query, best, best_index);
    return best < kStart ? best_index : kNone;
}

uint32_t NearestPositionIndex::nearest_linear(const std::vector<Point>& points, const Point& query) {
    float best = kStart;
    uint32_t best_index = kNone;
    for (uint32_t i = 0; i < points.size(); ++i) {
        const float d = squared_distance(points[i], query);
        if (d < best) {
            best = d;
            best_index = i;
        }
    }
    return best_index;
}

}  // namespace quelt_optimizer
