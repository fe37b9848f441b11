/*
 * Compares the tree search with the linear scan, which serves as the expected answer, and then
 * pins down the cases without an answer. The first test feeds several point distributions through
 * one helper, each aimed at a different part of the tree: ordinary splits, exact ties, underflow
 * and a flat box. The second uses a small hand-made set with NaN, infinity and overflowing
 * distances.
 */
#include "simplify_stage/nearest_position.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace quelt_optimizer {
namespace {

using Point = NearestPositionIndex::Point;

// The index keeps a reference to `points`, so the vector must outlive it. The assertion compares
// indices rather than distances, so a wrong choice between equally near points fails too.
void expect_same_as_linear(const std::vector<Point>& points, const std::vector<Point>& queries, const char* what) {
    const NearestPositionIndex index(points);
    for (const Point& q : queries) {
        ASSERT_EQ(index.nearest(q), NearestPositionIndex::nearest_linear(points, q))
            << what << " query (" << q[0] << ", " << q[1] << ", " << q[2] << ")";
    }
}

TEST(NearestPosition, AgreesWithTheLinearSearch) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> cell(0, 3);
    auto random_points = [&](size_t n, auto coordinate) {
        std::vector<Point> pts(n);
        for (Point& p : pts) p = {coordinate(), coordinate(), coordinate()};
        return pts;
    };
    auto uniform = [&] { return unit(rng); };
    // Coordinates are 0, 0.25, 0.5 or 0.75, giving at most 64 distinct positions for thousands of
    // points.
    auto lattice = [&] { return static_cast<float>(cell(rng)) * 0.25f; };  // many exact ties
    // Squares are at most about 4e-60, far below the smallest float, so every point ties at
    // distance 0 and index 0 must win.
    auto tiny = [&] { return unit(rng) * 1e-30f; };                          // distances underflow to 0

    const std::vector<Point> uniform_points = random_points(5000, uniform);
    const std::vector<Point> lattice_points = random_points(3000, lattice);  // coincident duplicates
    const std::vector<Point> tiny_points = random_points(500, tiny);
    std::vector<Point> flat = random_points(2000, uniform);
    for (Point& p : flat) p[1] = 0.5f;  // all in one plane

    expect_same_as_linear(uniform_points, random_points(2000, uniform), "uniform");
    expect_same_as_linear(uniform_points, uniform_points, "uniform, queries on the points");
    expect_same_as_linear(lattice_points, random_points(2000, lattice), "lattice");
    expect_same_as_linear(lattice_points, random_points(500, uniform), "lattice, off-grid queries");
    expect_same_as_linear(tiny_points, random_points(500, tiny), "tiny");
    expect_same_as_linear(flat, random_points(500, uniform), "flat");
}

TEST(NearestPosition, NonFiniteAndOverflowGiveNoAnswer) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    const std::vector<Point> points = {{nan, 0, 0}, {inf, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1e19f, 0, 0}};
    const NearestPositionIndex index(points);
    EXPECT_EQ(index.nearest({1, 1, 1}), 2u);  // equal distances: lowest index
    // Point 4 is 1e18 away, squared 1e36; points 2 and 3 come to about 1.2e38, still finite but
    // farther.
    EXPECT_EQ(index.nearest({1.1e19f, 0, 0}), 4u);
    EXPECT_EQ(index.nearest({nan, 0, 0}), NearestPositionIndex::kNone);
    EXPECT_EQ(index.nearest({-3e38f, 0, 0}), NearestPositionIndex::kNone);  // every distance overflows
    for (const Point& q : std::vector<Point>{{nan, 0, 0}, {-3e38f, 0, 0}, {0, 0, 0}}) {
        EXPECT_EQ(index.nearest(q), NearestPositionIndex::nearest_linear(points, q));
    }
    // The temporary vector lives until the end of the full expression, so the index's reference is
    // still valid during the query.
    EXPECT_EQ(NearestPositionIndex(std::vector<Point>{}).nearest({0, 0, 0}), NearestPositionIndex::kNone);
}

}  // namespace
}  // namespace quelt_optimizer
