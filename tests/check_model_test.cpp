// The checker's reference frame, compiled with its own strict settings, against the tests'
// independent long-double model on whole frames, and its periods against the C library.

#include <gtest/gtest.h>

#include <cstdlib>

#include "reference_plasma.hpp"
#include "check/reference_frame.hpp"

namespace {

// Every pixel from (1, 1) to (1279, 719) must agree with the model on palette colour and index,
// for each pair of periods. half_distance must also put the same pixels within 2^-16 of a
// half-integer as the model's exact sum does. Row 0 and column 0 are not compared.
TEST(CheckerModel, WholeFramesMatchTheIndependentModel) {
    const velmora::FramePeriods cases[] = {{20, 8}, {35, 28}, {33, 11}, {22, 18}};
    for (const velmora::FramePeriods periods : cases) {
        // FramePeriods holds the periods as floats; the model takes them as ints.
        const int a = static_cast<int>(periods.column_period);
        const int b = static_cast<int>(periods.row_period);
        SCOPED_TRACE("A " + std::to_string(a) + " B " + std::to_string(b));
        const velmora::check::ReferenceFrame frame(periods);
        int mismatches = 0;
        int near_half = 0;
        for (int y = 1; y < 720; ++y) {
            for (int x = 1; x < 1280; ++x) {
                const int index = reference::pixel_index(x, y, a, b);
                const reference::Rgb want = reference::palette_colour(index);
                const velmora::check::Rgb got = frame.colour(x, y);
                const bool near = reference::distance_to_half(reference::exact_sum(x, y, a, b)) <= 1.0L / 65536;
                near_half += near;
                // Only the first five mismatches are reported, but all are counted for the check
                // after the loops.
                if ((got.red != want.red || got.green != want.green || got.blue != want.blue ||
                     frame.index(x, y) != index || (frame.half_distance(x, y) <= 1.0 / 65536) != near) &&
                    ++mismatches <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        // A case with no pixel near a half-integer would leave the nearness comparison untested.
        EXPECT_GT(near_half, 0);
    }
}

TEST(CheckerModel, SinglePrecisionFramesMatchTheIndependentModel) {
    const velmora::FramePeriods cases[] = {{20, 8}, {35, 28}, {27, 13}};
    for (const velmora::FramePeriods periods : cases) {
        const int a = static_cast<int>(periods.column_period);
        const int b = static_cast<int>(periods.row_period);
        SCOPED_TRACE("A " + std::to_string(a) + " B " + std::to_string(b));
        const velmora::check::ReferenceFrame frame(periods, velmora::check::Precision::single_precision);
        int mismatches = 0;
        int apart_from_double = 0;
        for (int y = 1; y < 720; ++y) {
            for (int x = 1; x < 1280; ++x) {
                const int index = reference::single_pixel_index(x, y, a, b);
                // Counts pixels whose single-precision index differs from the double one, which is
                // bounded after the loops.
                apart_from_double += index != reference::pixel_index(x, y, a, b);
                const reference::Rgb want = reference::palette_colour(index);
                const velmora::check::Rgb got = frame.colour(x, y);
                if ((got.red != want.red || got.green != want.green || got.blue != want.blue ||
                     frame.index(x, y) != index) &&
                    ++mismatches <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        // A few pixels a frame, and for some periods none.
        EXPECT_LT(apart_from_double, 50);
    }
}

// The test's own rand() sequence from seed 1 fixes the periods: frame n uses the values at
// positions 2n - 2 and 2n - 1. That gives a column period of 20 to 35 and a row period of 8 to 28.
// Frame 3, for example, takes values[4] % 16 + 20 and values[5] % 21 + 8.
TEST(CheckerModel, FrameNTakesRandValues2NMinus1And2N) {
    std::srand(1);
    std::vector<int> values;
    for (int i = 0; i < 20; ++i) values.push_back(std::rand());
    for (int frame = 1; frame <= 10; ++frame) {
        const velmora::FramePeriods periods = velmora::check::periods_of_frame(frame);
        const auto n = static_cast<std::size_t>(frame);
        EXPECT_EQ(periods.column_period, static_cast<float>(values[2 * n - 2] % 16 + 20)) << frame;
        EXPECT_EQ(periods.row_period, static_cast<float>(values[2 * n - 1] % 21 + 8)) << frame;
    }
}

TEST(CheckerModel, MsvcrtSequenceStartsAsMsvcrtDoes) {
    // The first values of msvcrt's unseeded rand(), as read off the Windows builds.
    std::uint32_t state = 1;
    // msvcrt_rand advances the state it is given, so the four calls read the sequence in order.
    for (const int expected : {41, 18467, 6334, 26500}) EXPECT_EQ(velmora::check::msvcrt_rand(state), expected);
    const velmora::FramePeriods first = velmora::check::msvcrt_periods_of_frame(1);
    // 41 % 16 + 20 = 29 and 18467 % 21 + 8 = 16: frame 1 takes the first two values.
    EXPECT_EQ(first.column_period, 41 % 16 + 20);
    EXPECT_EQ(first.row_period, 18467 % 21 + 8);
}

}  // namespace
