// The area average that makes a pyramid's reduced images, on the cases a
// whole run over libvips and GDAL files does not reach: weights of cells cut
// by a fractional ratio, palettes, bilevel ties, 16-bit gray, the alpha
// channel, and what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/IEAreaAverage.h"
#include "imaging/TIEBitmap.h"

namespace {

// One row of `bytes` as the format stores it.
TIEBitmap Row(TIEPixelFormat format, int width, const std::vector<uint8_t>& bytes) {
    TIEBitmap b(width, 1, format);
    std::copy(bytes.begin(), bytes.end(), b.GetRow(0));
    return b;
}

std::vector<uint8_t> Bytes(const TIEBitmap& b, size_t n) { return {b.GetRow(0), b.GetRow(0) + n}; }

struct TCase {
    const char* what;
    TIEPixelFormat format;
    int width;
    std::vector<uint8_t> in;
    double ratio;
    int outWidth;
    std::vector<uint8_t> want;
};

TEST(AreaAverage, EachPixelIsTheMeanOfWhatItsCellCovers) {
    const TCase cases[] = {
        // Ratio 1.5: the middle pixel gives half of itself to each side:
        // (0 + 0.5 x 90) / 1.5 = 30 and (0.5 x 90 + 180) / 1.5 = 150.
        {"fractional cells", ie8g, 3, {0, 90, 180}, 1.5, 2, {30, 150}},
        // A size rounded up: the last cell holds what is left of the row.
        {"cut last cell", ie8g, 3, {10, 20, 200}, 2, 2, {15, 200}},
        {"rgb channels apart", ie24RGB, 2, {0, 100, 255, 50, 0, 255}, 2, 1, {25, 50, 255}},
        // 1000 and 2001: 1500.5 rounds up.
        {"16-bit gray", ie16gray, 2, {0xE8, 0x03, 0xD1, 0x07}, 2, 1, {0xDD, 0x05}},
        // Four bits 1 1 0 1 (white white black white) by two: 1, then a tie, which shows.
        {"bilevel", ie1g, 4, {0xD0}, 2, 2, {0xC0}},
        {"bilevel black", ie1g, 4, {0x30}, 2, 2, {0x40}},
    };
    for (const TCase& c : cases) {
        const TIEBitmap in = Row(c.format, c.width, c.in);
        TIEBitmap out;
        ASSERT_TRUE(IEAreaAverage(in, c.ratio, 1, c.outWidth, 1, out)) << c.what;
        EXPECT_EQ(out.Width(), c.outWidth) << c.what;
        EXPECT_EQ(out.PixelFormat(), c.format) << c.what;
        EXPECT_EQ(Bytes(out, c.want.size()), c.want) << c.what;
    }
}

TEST(AreaAverage, RowsAreWeightedLikeColumns) {
    // Three rows of one pixel at ratio 1.5 down: 30 and 150 as across.
    TIEBitmap in(1, 3, ie8g);
    in.GetRow(0)[0] = 0, in.GetRow(1)[0] = 90, in.GetRow(2)[0] = 180;
    TIEBitmap out;
    ASSERT_TRUE(IEAreaAverage(in, 1, 1.5, 1, 2, out));
    EXPECT_EQ(out.GetRow(0)[0], 30);
    EXPECT_EQ(out.GetRow(1)[0], 150);
}

TEST(AreaAverage, APaletteImageTakesTheEntryNearestTheMeanColour) {
    TIEBitmap in(2, 1, ie8p);
    in.SetPaletteEntry(0, TRGB{0, 0, 0});
    in.SetPaletteEntry(1, TRGB{255, 255, 255});
    in.SetPaletteEntry(2, TRGB{120, 130, 125});
    in.SetPaletteEntry(3, TRGB{0, 0, 255});
    in.GetRow(0)[0] = 0, in.GetRow(0)[1] = 1;  // black and white: the gray entry, not either index's mean
    TIEBitmap out;
    ASSERT_TRUE(IEAreaAverage(in, 2, 1, 1, 1, out));
    EXPECT_EQ(out.PixelFormat(), ie8p);
    EXPECT_EQ(out.GetRow(0)[0], 2);
    EXPECT_EQ(out.GetPaletteEntry(3).r, 255);
}

TEST(AreaAverage, TheAlphaChannelIsAveragedAlike) {
    TIEBitmap in(2, 1, ie24RGB);
    TIEBitmap& a = *in.GetAlphaChannel();
    a.GetRow(0)[0] = 255, a.GetRow(0)[1] = 0;
    TIEBitmap out;
    ASSERT_TRUE(IEAreaAverage(in, 2, 1, 1, 1, out));
    ASSERT_TRUE(out.HasAlphaChannel());
    EXPECT_EQ(out.AlphaChannelOrNull()->GetRow(0)[0], 128);
}

TEST(AreaAverage, RefusesWhatItCannotAverageAndLeavesTheTarget) {
    const TIEBitmap gray = Row(ie8g, 2, {1, 2});
    TIEBitmap target(3, 3, ie8g);
    EXPECT_FALSE(IEAreaAverage(TIEBitmap(2, 2, ie32f), 2, 2, 1, 1, target));
    EXPECT_FALSE(IEAreaAverage(TIEBitmap(2, 2, ieCIELab), 2, 2, 1, 1, target));
    EXPECT_FALSE(IEAreaAverage(gray, 0.5, 1, 4, 1, target));  // an enlargement
    EXPECT_FALSE(IEAreaAverage(gray, 2, 1, 0, 1, target));
    EXPECT_EQ(target.Width(), 3);
}

}  // namespace
