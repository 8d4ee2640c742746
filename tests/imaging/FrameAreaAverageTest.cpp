// The area average of images in their own samples: signed and packed
// integers rounded and kept in range, floating point exact, NaN carried.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "imaging/IEFrameAreaAverage.h"

namespace {

// Builds and allocates a frame for the given layout; EXPECT_TRUE is used because ASSERT_TRUE
// cannot return from a function that returns a value.
TIESampleFrame Frame(int64_t w, int64_t h, int spp, int bits, TIESampleKind kind, bool planes = false) {
    TIESampleLayout l;
    l.width = w;
    l.height = h;
    l.samplesPerPixel = spp;
    l.bitsPerSample = bits;
    l.kind = kind;
    l.separatePlanes = planes;
    TIESampleFrame f;
    EXPECT_TRUE(f.Allocate(l));
    return f;
}

// Two's-complement value cut to its low `bits` bits: -2048 at 12 bits gives 0x800.
uint64_t Signed(int64_t v, int bits) { return static_cast<uint64_t>(v) & ((uint64_t{1} << bits) - 1); }

// Sample storage is raw 64-bit, so a double's bit pattern is copied in unchanged.
uint64_t Double(double d) {
    uint64_t raw;
    std::memcpy(&raw, &d, 8);
    return raw;
}

double AsDouble(uint64_t raw) {
    double d;
    std::memcpy(&d, &raw, 8);
    return d;
}

}  // namespace

TEST(FrameAreaAverage, SignedPackedSamplesAreRoundedAndKeepTheirSign) {
    // 12-bit signed, two samples, 4 x 2 halved to 2 x 1; the target in separate planes.
    TIESampleFrame src = Frame(4, 2, 2, 12, TIESampleKind::signedInt);
    // The first sample's 2x2 cells sum to -8189 and 25, giving averages of -2047.25 and 6.25,
    // which must round to -2047 and 6.
    const int64_t first[2][4] = {{-2048, -2047, 5, 6}, {-2048, -2046, 7, 7}};
    for (int64_t y = 0; y < 2; ++y)
        for (int64_t x = 0; x < 4; ++x) {
            src.SetSample(x, y, 0, Signed(first[y][x], 12));
            // Every pixel holds the largest 12-bit positive value, so its average must stay 2047
            // and not wrap negative.
            src.SetSample(x, y, 1, Signed(2047, 12));
        }
    TIESampleLayout l = src.Layout();
    l.width = 2;
    l.height = 1;
    // The target may use separate planes while the source is interleaved.
    l.separatePlanes = true;
    TIESampleFrame out;
    ASSERT_TRUE(IEAreaAverageFrame(src, 2, 2, l, out));
    ASSERT_EQ(out.Width(), 2);
    EXPECT_EQ(out.Sample(0, 0, 0), Signed(-2047, 12));  // -2047.25
    EXPECT_EQ(out.Sample(1, 0, 0), Signed(6, 12));      // 6.25
    EXPECT_EQ(out.Sample(0, 0, 1), Signed(2047, 12));
}

TEST(FrameAreaAverage, FloatingPointIsExactAtFractionalRatiosAndCarriesNaN) {
    TIESampleFrame src = Frame(3, 1, 1, 64, TIESampleKind::ieeeFloat);
    src.SetSample(0, 0, 0, Double(1.0));
    src.SetSample(1, 0, 0, Double(2.0));
    src.SetSample(2, 0, 0, Double(4.0));
    TIESampleLayout l = src.Layout();
    l.width = 2;  // ratio 1.5: cells [0, 1.5) and [1.5, 3)
    TIESampleFrame out;
    ASSERT_TRUE(IEAreaAverageFrame(src, 1.5, 1, l, out));
    // The first cell holds all of pixel 0 and half of pixel 1, weighted over its width of 1.5.
    EXPECT_DOUBLE_EQ(AsDouble(out.Sample(0, 0, 0)), (1.0 + 0.5 * 2.0) / 1.5);
    EXPECT_DOUBLE_EQ(AsDouble(out.Sample(1, 0, 0)), (0.5 * 2.0 + 4.0) / 1.5);
    // Only the second cell covers pixel 2, so the NaN must show up there.
    src.SetSample(2, 0, 0, Double(std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(IEAreaAverageFrame(src, 1.5, 1, l, out));
    EXPECT_TRUE(std::isnan(AsDouble(out.Sample(1, 0, 0))));
}

TEST(FrameAreaAverage, RefusesOtherSamplesOrRatiosAndLeavesTheTarget) {
    TIESampleFrame src = Frame(4, 4, 1, 16, TIESampleKind::unsignedInt);
    TIESampleFrame out = Frame(1, 1, 1, 8, TIESampleKind::unsignedInt);
    TIESampleLayout l = src.Layout();
    l.width = l.height = 2;
    TIESampleLayout other = l;
    other.bitsPerSample = 8;
    // Refused in turn: a different sample width, a different sample kind, a ratio below 1, and
    // 16-bit floating point.
    EXPECT_FALSE(IEAreaAverageFrame(src, 2, 2, other, out));
    other = l;
    other.kind = TIESampleKind::signedInt;
    EXPECT_FALSE(IEAreaAverageFrame(src, 2, 2, other, out));
    EXPECT_FALSE(IEAreaAverageFrame(src, 0.5, 2, l, out));
    TIESampleFrame half = Frame(4, 4, 1, 16, TIESampleKind::ieeeFloat);
    EXPECT_FALSE(IEAreaAverageFrame(half, 2, 2, half.Layout(), out));
    // After all four refusals, out still has its 1x1, 8-bit layout.
    EXPECT_EQ(out.Width(), 1);
    EXPECT_EQ(out.Layout().bitsPerSample, 8);
}
