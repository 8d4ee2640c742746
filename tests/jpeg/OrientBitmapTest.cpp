// Turning a bitmap upright for each EXIF orientation.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/jpeg/JpegReader.h"
#include "imaging/TIEBitmap.h"

namespace {

// A 3 x 2 ie8g bitmap holding
//   1 2 3
//   4 5 6
void Fill(TIEBitmap& b) {
    ASSERT_TRUE(b.Allocate(3, 2, ie8g));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) b.GetRow(y)[x] = uint8_t(1 + x + 3 * y);
}

std::vector<std::vector<int>> Rows(TIEBitmap& b) {
    std::vector<std::vector<int>> r(b.Height());
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) r[y].push_back(b.GetRow(y)[x]);
    return r;
}

}  // namespace

// Orientations 5 to 8 swap width and height, so those rows hold two values each. The out-of-range
// values 0 and 9 leave the bitmap as it was.
TEST(OrientBitmap, EveryOrientation) {
    using R = std::vector<std::vector<int>>;
    const struct {
        int orientation;
        R expected;
    } cases[] = {
        {1, {{1, 2, 3}, {4, 5, 6}}},
        {2, {{3, 2, 1}, {6, 5, 4}}},
        {3, {{6, 5, 4}, {3, 2, 1}}},
        {4, {{4, 5, 6}, {1, 2, 3}}},
        {5, {{1, 4}, {2, 5}, {3, 6}}},
        {6, {{4, 1}, {5, 2}, {6, 3}}},
        {7, {{6, 3}, {5, 2}, {4, 1}}},
        {8, {{3, 6}, {2, 5}, {1, 4}}},
        {0, {{1, 2, 3}, {4, 5, 6}}},
        {9, {{1, 2, 3}, {4, 5, 6}}},
    };
    // A fresh bitmap for each case, because OrientBitmap changes b in place.
    for (const auto& c : cases) {
        TIEBitmap b;
        Fill(b);
        OrientBitmap(b, c.orientation);
        EXPECT_EQ(b.PixelFormat(), ie8g);
        EXPECT_EQ(Rows(b), c.expected) << c.orientation;
    }
}

TEST(OrientBitmap, BilevelRowsKeepTheirBits) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(10, 1, ie1g));
    // ie1g packs pixels most significant bit first, so 0x80 in byte 0 is pixel x = 0.
    b.GetRow(0)[0] = 0x80;  // only x = 0 white
    b.GetRow(0)[1] = 0x00;
    OrientBitmap(b, 2);
    EXPECT_EQ(b.PixelFormat(), ie1g);
    EXPECT_EQ(b.GetRow(0)[0], 0x00);
    // A mirror sends x = 0 to x = 9, which is byte 1, bit 0x40.
    EXPECT_EQ(b.GetRow(0)[1] & 0xC0, 0x40);  // x = 9 white
    OrientBitmap(b, 6);
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.Height(), 10);
    // On a 10 x 1 image orientation 6 sends column x to row x, so the white pixel now at x = 9
    // lands in row 9, bit 0x80.
    EXPECT_EQ(b.GetRow(9)[0] & 0x80, 0x80);
}
