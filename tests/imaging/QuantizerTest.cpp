// The colour quantizer: gray, palette, exact and reduced cases.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "imaging/TIEQuantizer.h"
#include "tests/imaging/BitmapTestSupport.h"

using namespace quillet::test;

TEST(Quantizer, GrayImageUsesTheFixedGrayPalette) {
    TIEBitmap b(256, 1, ie24RGB);
    // A ramp holding every gray level from 0 to 255.
    for (int x = 0; x < 256; ++x) PutRGB(b, x, 0, x, x, x);
    for (int n : {2, 16, 100, 256}) {
        TIEQuantizer q(b, n);
        ASSERT_TRUE(q.GrayScale()) << n;
        ASSERT_EQ(q.ColorCount(), n);
        // Entry i is the truncated value of 256/n times i: for n = 100, entry 1 is 2, and for n =
        // 16 the entries run 0, 16, ..., 240.
        for (int i = 0; i < n; ++i) EXPECT_EQ(q.Palette()[i].r, static_cast<int>(256.0 / n * i)) << n << " " << i;
        // A gray level maps to v*n/256: for n = 100, level 200 maps to index 78.
        for (int v : {0, 1, 127, 128, 200, 255}) EXPECT_EQ(q.RGBIndex(TRGB{uint8_t(v), uint8_t(v), uint8_t(v)}), v * n / 256);
    }
    TIEBitmap g(3, 1, ie8g);
    // A gray pixel format is also treated as the gray case.
    EXPECT_TRUE(TIEQuantizer(g, 4).GrayScale());
}

TEST(Quantizer, PaletteImageMapsToTheFirstEqualEntry) {
    TIEBitmap b(2, 2, ie8p);
    // Every entry is first set to black, so black appears 256 times and must map to index 0.
    for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, 0x000000u);
    b.SetPaletteEntry(3, 0x0000FFu);   // blue 255
    b.SetPaletteEntry(9, 0x0000FFu);   // the same colour again
    b.SetPaletteEntry(10, 0x00FF00u);
    TIEQuantizer q(b, 16);
    EXPECT_FALSE(q.GrayScale());
    // A palette image reports its full 256 entries, not the 16 that were requested.
    EXPECT_EQ(q.ColorCount(), 256);
    // The colour sits at indices 3 and 9, and the lower index wins.
    EXPECT_EQ(q.RGBIndex(TRGB{255, 0, 0}), 3);
    EXPECT_EQ(q.RGBIndex(TRGB{0, 255, 0}), 10);
    EXPECT_EQ(q.RGBIndex(TRGB{0, 0, 0}), 0);

    // a palette of grays only is the gray case
    TIEBitmap g(1, 1, ie8p);
    // Grays running from 255 down to 0.
    for (int i = 0; i < 256; ++i) g.SetPaletteEntry(i, 0x010101u * (255 - i));
    EXPECT_TRUE(TIEQuantizer(g, 256).GrayScale());
}

TEST(Quantizer, ExactCaseReturnsTheSameImage) {
    TIEBitmap b(31, 17, ie24RGB);
    std::set<uint32_t> colours;
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 31; ++x) {
            // k takes 16 values, each giving a different colour, which exactly meets the requested
            // count, so no reduction is needed.
            const int k = (x / 3 + y * 5) % 16;
            PutRGB(b, x, y, k * 16, 255 - k * 13, k * k);
        }
    TIEQuantizer q(b, 16);
    EXPECT_FALSE(q.GrayScale());
    EXPECT_TRUE(q.Exact());
    EXPECT_EQ(q.ColorCount(), 16);
    std::vector<uint8_t> idx(31);
    for (int y = 0; y < 17; ++y) {
        const uint8_t* row = b.GetRow(y);
        // MapRow writes one palette index per pixel of the 24-bit row.
        q.MapRow(row, idx.data(), 31);
        for (int x = 0; x < 31; ++x) {
            const TRGB& c = q.Palette()[idx[x]];
            ASSERT_EQ(c.b, row[3 * x]);
            ASSERT_EQ(c.g, row[3 * x + 1]);
            ASSERT_EQ(c.r, row[3 * x + 2]);
        }
    }
}

TEST(Quantizer, ReductionStaysWithinTheCountAndCloseToTheImage) {
    // a smooth colour field with 4096 distinct colours
    TIEBitmap b(64, 64, ie24RGB);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) PutRGB(b, x, y, x * 4, y * 4, (x + y) * 2);
    struct Case {
        int n;
        TIEQuantizerMethod method;
        // The bound on the mean Euclidean RGB distance between each pixel and its palette colour.
        double maxMeanError;
    } cases[] = {{16, iqmMedianCut, 40}, {16, iqmOctree, 50}, {200, iqmMedianCut, 12}, {200, iqmOctree, 14},
                 {64, iqmAuto, 25}};
    for (const Case& c : cases) {
        TIEQuantizer q(b, c.n, c.method);
        EXPECT_FALSE(q.Exact());
        EXPECT_FALSE(q.GrayScale());
        EXPECT_LE(q.ColorCount(), c.n);
        // The palette must use at least three quarters of the allowed count: 12 of 16 or 150 of
        // 200.
        EXPECT_GE(q.ColorCount(), c.n * 3 / 4) << "method " << int(c.method);
        double err = 0;
        std::vector<uint8_t> idx(64);
        for (int y = 0; y < 64; ++y) {
            const uint8_t* row = b.GetRow(y);
            q.MapRow(row, idx.data(), 64);
            for (int x = 0; x < 64; ++x) {
                const TRGB& p = q.Palette()[idx[x]];
                err += std::sqrt(double((p.r - row[3 * x + 2]) * (p.r - row[3 * x + 2]) +
                                        (p.g - row[3 * x + 1]) * (p.g - row[3 * x + 1]) +
                                        (p.b - row[3 * x]) * (p.b - row[3 * x])));
            }
        }
        // The error is averaged over all 4096 pixels.
        EXPECT_LT(err / 4096, c.maxMeanError) << "n " << c.n << " method " << int(c.method);
    }
}

TEST(Quantizer, PaletteTargetDrivesTheConversion) {
    TIEBitmap b(64, 64, ie24RGB);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) PutRGB(b, x, y, x * 4, y * 4, 128);
    // The target is set before the format change, so converting to ie8p quantizes to at most 8
    // colours.
    b.SetPaletteTarget(8);
    b.SetPixelFormat(ie8p);
    ASSERT_EQ(b.PixelFormat(), ie8p);
    EXPECT_LE(b.PaletteLength(), 8);
    int maxIndex = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) maxIndex = std::max<int>(maxIndex, b.GetRow(y)[x]);
    EXPECT_LT(maxIndex, b.PaletteLength());
}
