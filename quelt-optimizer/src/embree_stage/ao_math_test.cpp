#include "embree_stage/ao_math.hpp"

#include <gtest/gtest.h>

namespace quelt_optimizer::ao {
namespace {

TEST(SampleSequence, FourSamplesAtVertexZero) {
    EXPECT_EQ(radical_inverse(0), 0.0f);
    EXPECT_EQ(radical_inverse(1), 0.5f);
    EXPECT_EQ(radical_inverse(2), 0.25f);
    EXPECT_EQ(radical_inverse(3), 0.75f);
    EXPECT_EQ(radical_inverse(7), 0.875f);

    const float main_shift = radical_inverse(0 + 1);
    const float u[4] = {0.125f, 0.375f, 0.625f, 0.875f};
    const float phi[4] = {0.0f, kTwoPi * 0.5f, kTwoPi * 0.25f, kTwoPi * 0.75f};
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sample_u(i, 4, main_shift), u[i]);
        EXPECT_EQ(kTwoPi * radical_inverse(static_cast<uint32_t>(i)), phi[i]);
    }
    // The detail pass at vertex 0 offsets u by rad(7).
    EXPECT_EQ(sample_u(0, 4, radical_inverse(0 + 7)), 0.875f / 4.0f);
}

TEST(SampleSequence, DirectionsLieInTheHemisphere) {
    const Vec3 n{0.0f, 0.0f, 1.0f};
    const Frame f = make_frame(n, n);
    for (uint64_t i = 0; i < 64; ++i) {
        float ct, st;
        cosine_polar(sample_u(i, 64, radical_inverse(5)), ct, st);
        const float phi = kTwoPi * radical_inverse(static_cast<uint32_t>(i));
        const Vec3 d = sample_direction(f, ct, st, std::cos(phi), std::sin(phi));
        EXPECT_GE(d[2], 0.0f);
        EXPECT_NEAR(length(d), 1.0f, 1e-5f);
    }
    // A normal along y takes x as the reference axis, and a flipped normal
    // keeps the reference axis of the stored one.
    const Frame up = make_frame({0, 1, 0}, {0, -1, 0});
    EXPECT_EQ(up.n, (Vec3{0, -1, 0}));
    EXPECT_NEAR(length(up.t), 1.0f, 1e-6f);
}

TEST(Quantise, WorkedExamples) {
    EXPECT_EQ(quantise_occlusion(3.25f, 4), 207);  // three misses and one hit at R/2
    EXPECT_EQ(quantise_occlusion(2.25f, 4), 143);  // detail: two misses, two hits at r/2
    EXPECT_EQ(quantise_occlusion(0.0f, 0), 255);   // no rays: open
    EXPECT_EQ(quantise_occlusion(4.0f, 4), 255);
    EXPECT_EQ(quantise_occlusion(0.0f, 4), 0);
    EXPECT_EQ(quantise_occlusion(std::nanf(""), 4), 255);
}

TEST(Combine, WorkedExamples) {
    EXPECT_EQ(combine_occlusion(200, true, 100, 0.5f), 139);
    EXPECT_EQ(combine_occlusion(200, false, 0, 0.5f), 200);
    EXPECT_EQ(combine_occlusion(255, true, 0, 1.0f), 0);
    EXPECT_EQ(combine_occlusion(255, true, 0, 2.0f), 0);    // negative clamps to 0
    EXPECT_EQ(combine_occlusion(255, true, 0, -2.0f), 255);  // above 255 clamps
}

TEST(ColourMapping, WorkedExamples) {
    EXPECT_EQ(scale_byte(brightness_factor(128, 1.0f, 0.05f), 255), 128);
    EXPECT_EQ(scale_byte(brightness_factor(0, 1.0f, 0.05f), 255), 12);
    EXPECT_EQ(scale_byte(brightness_factor(128, 2.0f, 0.05f), 255), 12);
    EXPECT_EQ(scale_byte(brightness_factor(255, 1.0f, 0.05f), 255), 255);
    const float f = brightness_factor(128, 1.0f, 0.05f);
    EXPECT_EQ(scale_byte(f, 200), 100);
    EXPECT_EQ(scale_byte(f, 100), 50);
    EXPECT_EQ(scale_byte(f, 50), 25);
    EXPECT_EQ(brightness_factor(0, std::nanf(""), 0.05f), 0.05f);
    EXPECT_EQ(brightness_factor(0, -3.0f, 0.05f), 1.0f);
}

}  // namespace
}  // namespace quelt_optimizer::ao
