// The plain resize of the resolution equalisation: every pixel of the result
// is one whole source pixel, chosen by its centre, in every pixel format.
#include <gtest/gtest.h>

#include <vector>

#include "imageio/TIEResample.h"
#include "imaging/TIEBitmap.h"

using quillet::detail::IEResizePlain;

namespace {

// A distinct value per pixel, so a pixel taken from the wrong place shows.
int Value(int x, int y) { return 1 + x + 10 * y; }

void Fill(TIEBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.GetRow(y);
        for (int x = 0; x < b.Width(); ++x) {
            const int v = Value(x, y);
            switch (b.PixelFormat()) {
                case ie1g:
                    if (v & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                    else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
                    break;
                case ie8g: row[x] = uint8_t(v); break;
                default:
                    row[3 * x] = uint8_t(v);
                    row[3 * x + 1] = uint8_t(v + 100);
                    row[3 * x + 2] = uint8_t(200 - v);
                    break;
            }
        }
    }
}

// The source pixel a result pixel holds, as Fill wrote it.
std::vector<int> Pixel(TIEBitmap& b, int x, int y) {
    const uint8_t* row = b.GetRow(y);
    switch (b.PixelFormat()) {
        case ie1g: return {(row[x >> 3] >> (7 - (x & 7))) & 1};
        case ie8g: return {row[x]};
        default: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    }
}

std::vector<int> Expected(TIEPixelFormat pf, int x, int y) {
    const int v = Value(x, y);
    switch (pf) {
        case ie1g: return {v & 1};
        case ie8g: return {v};
        default: return {v, v + 100, 200 - v};
    }
}

}  // namespace

TEST(ResizePlain, EachResultPixelIsTheSourcePixelUnderItsCentre) {
    struct TCase {
        const char* name;
        int w, h, newW, newH;
        std::vector<int> xs, ys;  // source column of each result column, source row of each result row
    } cases[] = {
        {"wider, fewer rows", 4, 2, 8, 1, {0, 0, 1, 1, 2, 2, 3, 3}, {1}},
        {"narrower, more rows", 4, 2, 2, 4, {1, 3}, {0, 0, 1, 1}},
        {"odd ratio", 3, 3, 5, 2, {0, 0, 1, 2, 2}, {0, 2}},
        // Past a byte boundary, where a 1-bit row goes wrong first.
        {"eleven to nine", 11, 1, 9, 1, {0, 1, 3, 4, 5, 6, 7, 9, 10}, {0}},
    };
    for (TIEPixelFormat pf : {ie1g, ie8g, ie24RGB}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(int(pf)));
            TIEBitmap b;
            ASSERT_TRUE(b.Allocate(c.w, c.h, pf));
            Fill(b);
            IEResizePlain(b, c.newW, c.newH);
            ASSERT_EQ(b.Width(), c.newW);
            ASSERT_EQ(b.Height(), c.newH);
            ASSERT_EQ(b.PixelFormat(), pf);
            for (int y = 0; y < c.newH; ++y)
                for (int x = 0; x < c.newW; ++x)
                    EXPECT_EQ(Pixel(b, x, y), Expected(pf, c.xs[size_t(x)], c.ys[size_t(y)])) << "at " << x << "," << y;
        }
    }
}
