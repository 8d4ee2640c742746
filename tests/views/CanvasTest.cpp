// Fills, block moves and canvas resizing of TIEBitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "imaging/TIEBitmap.h"
#include "tests/views/ViewTestSupport.h"

using namespace viewtest;

namespace {

// Each int is cut to its low byte, so table entries can be written as plain numbers.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int x : v) out.push_back(static_cast<uint8_t>(x));
    return out;
}

// The four bytes of the float as laid out in memory, used to compare ie32f pixels.
std::vector<uint8_t> FloatBytes(float f) {
    std::vector<uint8_t> v(4);
    std::memcpy(v.data(), &f, 4);
    return v;
}

// The expected CIELab bytes come from the same IERGB2CIELab conversion, fed the colour's red,
// green and blue.
std::vector<uint8_t> Lab(uint8_t r, uint8_t g, uint8_t b) {
    uint8_t out[3];
    IERGB2CIELab(r, g, b, out);
    return {out[0], out[1], out[2]};
}

// value is the number handed to the fill call; expected holds the pixel bytes it must produce.
struct FillCase {
    TIEPixelFormat format;
    double value;
    std::vector<uint8_t> expected;  // for ie1g: the bit
    const char* what;
};

// Every format of the fill table, with colours that tell the byte order and
// the rules apart.
std::vector<FillCase> FillCases() {
    // Colours are 0x00BBGGRR, and 0xFF00000F names the button-face colour, which resolves to 240.
    // For 16-bit gray, 0x00123456 keeps 0x3456, written low byte first as 0x56, 0x34. For 48-bit
    // RGB, 0x00030201 gives R = 1 x 257 = 0x0101, with G and B done the same way. For ie1g the
    // plain fill sets the bit for dark blue too, unlike the border's luminance rule.
    return {
        {ie1g, 0x000000, Bytes({0}), "black gives 0 bits"},
        {ie1g, 0x800000, Bytes({1}), "dark blue gives 1 bits"},
        {ie8p, 0x000007, Bytes({7}), "palette index"},
        {ie8g, 0x0000FF, Bytes({255}), "pure red gives its red byte 255"},
        {ie8g, 0xFF0000, Bytes({0}), "pure blue gives red byte 0"},
        {ie8g, 0xFF00000F, Bytes({240}), "button face resolves to 240"},
        {ie16gray, 0x00123456, Bytes({0x56, 0x34}), "low 16 bits, little-endian"},
        {ie24RGB, 0x00336699, Bytes({0x33, 0x66, 0x99}), "bytes B, G, R"},
        {ie24RGB, 0xFF00000F, Bytes({240, 240, 240}), "button face resolves"},
        {ie32f, 1234.9, FloatBytes(1234.0f), "value truncated to an integer first"},
        {ieCMYK, 0x000080FF, Bytes({255, 128, 0, 255}), "orange: inverted inks and max"},
        {ieCMYK, 0x00808080, Bytes({255, 255, 255, 128}), "gray: black ink only"},
        {ieCMYK, 0x00000000, Bytes({255, 255, 255, 0}), "black: full black ink"},
        {ieRGB48, 0x00030201, Bytes({0x01, 0x01, 0x02, 0x02, 0x03, 0x03}), "R, G, B times 257"},
        {ieCIELab, 0x00336699, Lab(0x99, 0x66, 0x33), "the RGB to CIELab rule"},
    };
}

// FillRect corners are inclusive. On the 13x5 bitmap, (3,1)-(11,3) covers columns 3..11 and rows
// 1..3, leaving column 12 and rows 0 and 4 on the pattern.
TEST(CanvasFill, FillRectWritesTheTableValueInsideOnly) {
    for (const auto& c : FillCases()) {
        SCOPED_TRACE(std::string(IEPixelFormatName(c.format)) + ": " + c.what);
        TIEBitmap b(13, 5, c.format);
        FillPattern(b);
        b.FillRect(3, 1, 11, 3, c.value);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) {
                bool inside = x >= 3 && x <= 11 && y >= 1 && y <= 3;
                auto want = inside ? c.expected : Pattern(c.format, x, y);
                ASSERT_EQ(Pixel(b, x, y), want) << "at " << x << "," << y;
            }
    }
}

TEST(CanvasFill, FillCoversEveryPixelAndSetsFullFlag) {
    for (const auto& c : FillCases()) {
        // ie32f is skipped because Fill keeps the fraction of 1234.9, while the table holds the
        // value that FillRect truncates.
        if (c.format == ie32f) continue;  // Fill keeps the fraction: below
        SCOPED_TRACE(std::string(IEPixelFormatName(c.format)) + ": " + c.what);
        TIEBitmap b(11, 3, c.format);
        FillPattern(b);
        b.Fill(c.value);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x) ASSERT_EQ(Pixel(b, x, y), c.expected);
    }
    struct FlagCase {
        TIEPixelFormat format;
        double value;
        bool full;
    };
    // A fill sets the full flag only for the format's all-ones sample: 255 for 8-bit gray, 0xFFFF
    // for 16-bit gray, 1.0 for float, white for the RGB formats. For ie8p only the low byte 0xFF
    // of 0x1FF counts, so it is full; pure blue in CMYK is not.
    const FlagCase flags[] = {
        {ie1g, 1, true},           {ie1g, 0, false},          {ie8g, 255, true},
        {ie8g, 254, false},        {ie8p, 0x1FF, true},       {ie16gray, 0xFFFF, true},
        {ie16gray, 0xFFFE, false}, {ie32f, 1.0, true},        {ie32f, 2.0, false},
        {ie24RGB, 0xFFFFFF, true}, {ie24RGB, 0xFFFFFE, false}, {ieRGB48, 0xFFFFFF, true},
        {ie32RGBX, 0xFFFFFF, true}, {ieCMYK, 0x00FF0000, false},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(std::string(IEPixelFormatName(f.format)) + " " + std::to_string(f.value));
        TIEBitmap b(4, 4, f.format);
        // The flag is first set to the opposite of the expected result, so the check sees Fill
        // write it.
        b.fullFlag = f.full ? 0 : 1;
        b.Fill(f.value);
        EXPECT_EQ(b.fullFlag != 0, f.full);
    }
}

TEST(CanvasFill, WholeFillDetails) {
    // ie1g and the 8-bit formats write whole rows, padding included.
    TIEBitmap g(3, 2, ie1g);
    // On ie1g, 5 is nonzero and sets every bit, so each row byte reads 0xFF, including the padding
    // after the third pixel.
    g.Fill(5);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < g.RowLength(); ++i) EXPECT_EQ(g.GetRow(y)[i], 0xFF);
    TIEBitmap e(5, 2, ie8g);
    // Only the low byte of 0x180 is stored, so every byte of row 1 reads 0x80.
    e.Fill(0x180);
    for (int i = 0; i < e.RowLength(); ++i) EXPECT_EQ(e.GetRow(1)[i], 0x80);
    // ie32f keeps the value itself.
    TIEBitmap f(2, 2, ie32f);
    f.Fill(0.5);
    EXPECT_EQ(Pixel(f, 1, 1), FloatBytes(0.5f));
    // ie32RGBX keeps the fourth byte.
    TIEBitmap x(2, 1, ie32RGBX);
    // The fourth byte, 77, survives both a whole fill and a one-pixel FillRect; only the first
    // three bytes take the colour.
    SetPixel(x, 0, 0, Bytes({1, 2, 3, 77}));
    x.Fill(0x00010203);
    EXPECT_EQ(Pixel(x, 0, 0), Bytes({1, 2, 3, 77}));
    x.FillRect(0, 0, 0, 0, 0x00FFFFFF);
    EXPECT_EQ(Pixel(x, 0, 0), Bytes({255, 255, 255, 77}));
    // A bitmap without pixels is left alone.
    TIEBitmap none;
    none.Fill(1);
    none.FillRect(0, 0, 5, 5, 1);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(CanvasFill, FillRectClipsAndIgnoresInvertedRectangles) {
    TIEBitmap b(6, 4, ie8g);
    b.Fill(0);
    b.FillRect(-5, -5, 1, 0, 9);     // cut at the top-left
    b.FillRect(4, 3, 100, 100, 8);   // cut at the bottom-right
    b.FillRect(3, 2, 2, 2, 7);       // x2 < x1: nothing
    b.FillRect(0, 3, 0, 2, 7);       // y2 < y1: nothing
    b.FillRect(6, 0, 10, 3, 7);      // right of the image: nothing
    // Expected: 9 in (0,0)-(1,0), 8 in (4,3)-(5,3) and 0 elsewhere, since the three empty
    // rectangles write nothing.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            int want = (x <= 1 && y == 0) ? 9 : (x >= 4 && y == 3) ? 8 : 0;
            EXPECT_EQ(Pixel(b, x, y)[0], want) << x << "," << y;
        }
}

TEST(CanvasFill, AlphaFillRectKeepsFullFlagCurrent) {
    TIEBitmap b(4, 4, ie24RGB);
    TIEBitmap* a = b.GetAlphaChannel();
    // The flag is forced on. A partial fill with 0 must clear it, and a fill of the whole 4x4 with
    // 255 must set it again.
    a->fullFlag = 1;
    a->FillRect(1, 1, 2, 2, 0);
    EXPECT_EQ(a->fullFlag, 0);
    a->FillRect(0, 0, 3, 3, 255);
    EXPECT_EQ(a->fullFlag, 1);
    // An alpha value is never read as a colour.
    a->FillRect(0, 0, 0, 0, 0x1FF);
    EXPECT_EQ(Pixel(*a, 0, 0)[0], 0xFF);

    // A resized alpha channel tells whether it is still fully opaque.
    for (int fill : {255, 0}) {
        // A 4x4 gray bitmap marked as an alpha channel and filled with 255 grows to 6x5. With 255
        // for the new area it stays full; with 0 the flag drops.
        TIEBitmap al(4, 4, ie8g);
        al.isAlphaChannel = 1;
        al.Fill(255);
        al.ResizeCanvas(6, 5, fill, 255, 1, 1);
        EXPECT_EQ(al.fullFlag, fill == 255 ? 1 : 0) << fill;
    }
}

TEST(CanvasMove, MoveRectOverlappingBlocksAndFillSource) {
    for (TIEPixelFormat f : kAllFormats) {
        SCOPED_TRACE(IEPixelFormatName(f));
        for (bool fillSource : {false, true}) {
            TIEBitmap b(12, 9, f);
            FillPattern(b);
            TIEBitmap before(b);
            // Block (2,1)-(8,5) moved right and down by (3,2): overlapping.
            b.MoveRect(2, 1, 8, 5, 5, 3, 0, fillSource);
            TIEBitmap zero(1, 1, f);
            zero.Fill(0);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 12; ++x) {
                    std::vector<uint8_t> want;
                    if (x >= 5 && x <= 11 && y >= 3 && y <= 7)
                        want = Pixel(before, x - 3, y - 2);
                    else if (fillSource && x >= 2 && x <= 8 && y >= 1 && y <= 5)
                        want = Pixel(zero, 0, 0);
                    else
                        want = Pixel(before, x, y);
                    ASSERT_TRUE(SamePixel(f, Pixel(b, x, y), want)) << x << "," << y;
                }
        }
    }
}

// The canvas resize as a resize followed by fills and moves through copies,
// step by step; the one-pass resize must give the same pixels.
void StepwiseResizeCanvas(TIEBitmap& b, int nw, int nh, double v, int fa, int ha, int va) {
    // Alignment 1 centres the image at half the size difference, rounded down, and 2 puts it at
    // the right or bottom; any other value leaves it at the left or top. Shrinking moves the kept
    // window to the top-left before the size changes. Enlarging comes after the change: it fills
    // the new strips, moves the image into place and fills the area it left.
    const int W = b.Width(), H = b.Height();
    auto shrink = [&](TIEBitmap& t, double val) {
        if (nw < W) {
            int d = (W - nw) / 2;
            if (ha == 1) t.MoveRect(d, 0, d + nw - 1, H - 1, 0, 0, val, true);
            if (ha == 2) t.MoveRect(W - nw, 0, W - 1, H - 1, 0, 0, val, true);
        }
        if (nh < H) {
            int d = (H - nh) / 2;
            if (va == 1) t.MoveRect(0, d, W - 1, d + nh - 1, 0, 0, val, true);
            if (va == 2) t.MoveRect(0, H - nh, W - 1, H - 1, 0, 0, val, true);
        }
    };
    // Worked example: W = 9 grown to 14 with ha = 1 fills columns 9..13, then moves columns 0..8
    // right by (14-9)/2 = 2, filling the freed columns 0..1. The vertical step spans the new
    // width, so the corners are filled too.
    auto enlarge = [&](TIEBitmap& t, double val) {
        if (W < nw) {
            t.FillRect(W, 0, nw - 1, nh - 1, val);
            if (ha == 1) t.MoveRect(0, 0, W - 1, H - 1, (nw - W) / 2, 0, val, true);
            if (ha == 2) t.MoveRect(0, 0, W - 1, H - 1, nw - W, 0, val, true);
        }
        if (H < nh) {
            t.FillRect(0, H, nw - 1, nh - 1, val);
            if (va == 1) t.MoveRect(0, 0, nw - 1, H - 1, 0, (nh - H) / 2, val, true);
            if (va == 2) t.MoveRect(0, 0, nw - 1, H - 1, 0, nh - H, val, true);
        }
    };
    shrink(b, v);
    // The alpha channel gets the same moves, with the alpha fill fa in place of the colour.
    if (b.HasAlphaChannel()) shrink(*b.GetAlphaChannel(), fa);
    b.SetWidth(nw);
    b.SetHeight(nh);
    enlarge(b, v);
    if (b.HasAlphaChannel()) enlarge(*b.GetAlphaChannel(), fa);
}

// Compares size, format and every pixel through SamePixel, stopping at the first mismatch.
void ExpectSamePixels(TIEBitmap& got, TIEBitmap& want) {
    ASSERT_EQ(got.Width(), want.Width());
    ASSERT_EQ(got.Height(), want.Height());
    ASSERT_EQ(got.PixelFormat(), want.PixelFormat());
    for (int y = 0; y < got.Height(); ++y)
        for (int x = 0; x < got.Width(); ++x)
            ASSERT_TRUE(SamePixel(got.PixelFormat(), Pixel(got, x, y), Pixel(want, x, y))) << x << "," << y;
}

TEST(CanvasResize, SameResultAsStepwiseResizeForEveryFormatSizeAndAlignment) {
    // A fixed seed keeps the random sizes and alignments the same on every run.
    std::mt19937 rng(12345);
    const int sizes[][2] = {{10, 10}, {9, 7}, {1, 1}, {17, 3}, {33, 2}, {203, 3}};
    for (TIELocation loc : {ieInMemory, ieTBitmap, ieTempFile}) {
        for (TIEPixelFormat f : kAllFormats) {
            // Platform bitmap storage is tried only for the five formats listed.
            if (loc == ieTBitmap && f != ie1g && f != ie8p && f != ie8g && f != ie24RGB && f != ie32RGBX) continue;
            for (auto& sz : sizes) {
                for (int trial = 0; trial < 6; ++trial) {
                    // New sizes run from 5 below to 9 above the original, but never below 1, so a
                    // 1x1 source grows to 1..10.
                    int nw = std::max(1, sz[0] + static_cast<int>(rng() % 15) - 5);
                    int nh = std::max(1, sz[1] + static_cast<int>(rng() % 15) - 5);
                    int ha = static_cast<int>(rng() % 4), va = static_cast<int>(rng() % 4);  // 3 acts as 0
                    bool withAlpha = trial % 2 == 1;
                    // Without alpha the alpha fill stays 255; with alpha it is random.
                    int fa = withAlpha ? static_cast<int>(rng() % 256) : 255;
                    SCOPED_TRACE(std::string(IEPixelFormatName(f)) + " loc " + std::to_string(loc) + " " +
                                 std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + " -> " +
                                 std::to_string(nw) + "x" + std::to_string(nh) + " align " +
                                 std::to_string(ha) + "," + std::to_string(va));
                    TIEBitmap a;
                    // A memory threshold of 0 sends the pixels to a temporary file, as the
                    // location check below confirms.
                    if (loc == ieTempFile) a.SetMemoryThreshold(0);
                    if (loc == ieTBitmap) a.SetLocation(ieTBitmap);
                    ASSERT_TRUE(a.Allocate(sz[0], sz[1], f));
                    ASSERT_EQ(a.PixelFormat(), f);
                    ASSERT_EQ(a.Location(), loc);
                    FillPattern(a);
                    if (withAlpha) {
                        // x*9+y gives neighbouring alpha samples different values, so a misplaced
                        // sample shows up.
                        TIEBitmap* al = a.GetAlphaChannel();
                        for (int y = 0; y < al->Height(); ++y)
                            for (int x = 0; x < al->Width(); ++x) al->GetRow(y)[x] = static_cast<uint8_t>(x * 9 + y);
                    }
                    // The copy is made before either resize, so both paths start from the same
                    // pixels and alpha.
                    TIEBitmap b(a);
                    const double colour = 0x00204080;
                    a.ResizeCanvas(nw, nh, colour, fa, ha, va);
                    StepwiseResizeCanvas(b, nw, nh, colour, fa, ha, va);
                    ExpectSamePixels(a, b);
                    ASSERT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
                    if (a.HasAlphaChannel() && (nw != sz[0] || nh != sz[1])) {
                        ExpectSamePixels(*a.GetAlphaChannel(), *b.GetAlphaChannel());
                        // The flag tells the truth about the samples.
                        bool all = true;
                        TIEBitmap* al = a.GetAlphaChannel();
                        for (int y = 0; y < al->Height(); ++y)
                            for (int x = 0; x < al->Width(); ++x) all = all && al->GetRow(y)[x] == 255;
                        // The flag must be set exactly when every alpha sample is 255.
                        EXPECT_EQ(al->fullFlag != 0, all);
                    }
                }
            }
        }
    }
}

// The border's enlargement in one pass gives the pixels of the same border
// added edge by edge (top, bottom, left, right), alpha channel included.
TEST(CanvasResize, EnlargeInOnePassEqualsOneResizePerEdge) {
    // EnlargeCanvas takes its widths as left, top, right, bottom, unlike the border settings,
    // which begin with top.
    const int widths[][4] = {{1, 2, 3, 4}, {0, 5, 0, 0}, {7, 0, 2, 9}, {3, 3, 3, 3}, {0, 0, 0, 6}};
    const int sizes[][2] = {{9, 7}, {1, 1}, {17, 3}};
    for (TIELocation loc : {ieInMemory, ieTBitmap, ieTempFile}) {
        for (TIEPixelFormat f : kAllFormats) {
            if (loc == ieTBitmap && f != ie1g && f != ie8p && f != ie8g && f != ie24RGB && f != ie32RGBX) continue;
            for (auto& sz : sizes) {
                for (auto& w : widths) {
                    for (bool withAlpha : {false, true}) {
                        const int left = w[0], top = w[1], right = w[2], bottom = w[3];
                        SCOPED_TRACE(std::string(IEPixelFormatName(f)) + " loc " + std::to_string(loc) + " " +
                                     std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + " widths " +
                                     std::to_string(left) + "," + std::to_string(top) + "," +
                                     std::to_string(right) + "," + std::to_string(bottom));
                        TIEBitmap a;
                        if (loc == ieTempFile) a.SetMemoryThreshold(0);
                        if (loc == ieTBitmap) a.SetLocation(ieTBitmap);
                        ASSERT_TRUE(a.Allocate(sz[0], sz[1], f));
                        FillPattern(a);
                        if (withAlpha) {
                            TIEBitmap* al = a.GetAlphaChannel();
                            for (int y = 0; y < al->Height(); ++y)
                                for (int x = 0; x < al->Width(); ++x)
                                    al->GetRow(y)[x] = static_cast<uint8_t>(x * 9 + y);
                        }
                        TIEBitmap b(a);
                        const double colour = 0x00204080;
                        const int W = sz[0], H = sz[1];
                        a.EnlargeCanvas(left, top, right, bottom, colour, 255);
                        // Reference, one edge per call. For 9x7 with widths 1, 2, 3, 4: first 9x9
                        // with the image at the bottom (top edge), then 9x13 with it at the top
                        // (bottom edge), then 10x13 aligned right (left edge), and last 13x13
                        // aligned left (right edge). Each call changes only one dimension, so the
                        // other alignment has no effect.
                        b.ResizeCanvas(W, H + top, colour, 255, 1, 2);
                        b.ResizeCanvas(W, H + top + bottom, colour, 255, 1, 0);
                        b.ResizeCanvas(W + left, H + top + bottom, colour, 255, 2, 1);
                        b.ResizeCanvas(W + left + right, H + top + bottom, colour, 255, 0, 1);
                        ExpectSamePixels(a, b);
                        ASSERT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
                        if (a.HasAlphaChannel()) {
                            ExpectSamePixels(*a.GetAlphaChannel(), *b.GetAlphaChannel());
                            // Both paths must leave the same full flag on the alpha channel.
                            EXPECT_EQ(a.GetAlphaChannel()->fullFlag, b.GetAlphaChannel()->fullFlag);
                        }
                    }
                }
            }
        }
    }
    // Nothing to place the image on: negative widths leave it alone.
    TIEBitmap c(4, 3, ie24RGB);
    // Only the left width is negative here, yet the image keeps 4x3 although top, right and bottom
    // are positive.
    c.EnlargeCanvas(-1, 2, 2, 2, 0, 255);
    EXPECT_EQ(c.Width(), 4);
    EXPECT_EQ(c.Height(), 3);
}

// An image in memory grows in its own block; the pixels are those of a new
// canvas built around it (a file-backed image always gets one), whether the
// block came from the heap or straight from the system.
TEST(CanvasResize, MemoryImageGrowsInItsBlockLikeANewCanvas) {
    const int widths[][4] = {{1, 2, 3, 4}, {0, 5, 0, 0}, {7, 0, 2, 9}, {0, 0, 0, 6}, {13, 0, 0, 0}};
    const int sizes[][2] = {{9, 7}, {1, 1}, {33, 2}, {203, 3}};
    // Both values of the allocation kind are tried for the memory image a. b, with threshold 0,
    // lives in a temporary file and is the reference.
    for (uint8_t kind : {0, 1}) {
        for (TIEPixelFormat f : kAllFormats) {
            for (auto& sz : sizes) {
                for (auto& w : widths) {
                    // Alpha is added when the left width is odd: for widths 1, 7 and 13.
                    const bool withAlpha = w[0] % 2 == 1;
                    SCOPED_TRACE(std::string(IEPixelFormatName(f)) + " kind " + std::to_string(kind) + " " +
                                 std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + " widths " +
                                 std::to_string(w[0]) + "," + std::to_string(w[1]) + "," + std::to_string(w[2]) +
                                 "," + std::to_string(w[3]));
                    TIEBitmap a, b;
                    a.SetMemoryAllocationKind(kind);
                    b.SetMemoryThreshold(0);
                    for (TIEBitmap* m : {&a, &b}) {
                        ASSERT_TRUE(m->Allocate(sz[0], sz[1], f));
                        FillPattern(*m);
                        if (!withAlpha) continue;
                        TIEBitmap* al = m->GetAlphaChannel();
                        for (int y = 0; y < al->Height(); ++y)
                            for (int x = 0; x < al->Width(); ++x) al->GetRow(y)[x] = static_cast<uint8_t>(x * 9 + y);
                    }
                    ASSERT_EQ(a.Location(), ieInMemory);
                    ASSERT_EQ(b.Location(), ieTempFile);
                    // The alpha fill of 200 is below full, so wherever new area appears the two
                    // full flags must both come out clear.
                    a.EnlargeCanvas(w[0], w[1], w[2], w[3], 0x00204080, 200);
                    b.EnlargeCanvas(w[0], w[1], w[2], w[3], 0x00204080, 200);
                    // The memory image is still in memory after growing and reports no segments.
                    EXPECT_EQ(a.Location(), ieInMemory);
                    EXPECT_EQ(a.SegmentCount(), 0);
                    ExpectSamePixels(a, b);
                    ASSERT_EQ(a.HasAlphaChannel(), withAlpha);
                    if (withAlpha) {
                        ExpectSamePixels(*a.GetAlphaChannel(), *b.GetAlphaChannel());
                        EXPECT_EQ(a.GetAlphaChannel()->fullFlag, b.GetAlphaChannel()->fullFlag);
                    }
                }
            }
        }
    }
    // A canvas the threshold sends to a file is still built there.
    TIEBitmap c(40, 30, ie24RGB);
    // The threshold equals the current image size and the image stays in memory; the 44x34 canvas
    // exceeds it and ends up in a temporary file.
    c.SetMemoryThreshold(c.ImageSize());
    ASSERT_EQ(c.Location(), ieInMemory);
    c.EnlargeCanvas(2, 2, 2, 2, 0, 255);
    EXPECT_EQ(c.Width(), 44);
    EXPECT_EQ(c.Location(), ieTempFile);
}

TEST(CanvasResize, PaletteAndProfileStayWithTheImage) {
    TIEBitmap b(4, 4, ie8p);
    // The checks below read entry 3 back with b = 1, g = 2, r = 3, so TRGB's braces are in b, g, r
    // order.
    b.SetPaletteEntry(3, TRGB{1, 2, 3});
    b.ColorProfile().SetRaw({9, 8, 7});
    b.Fill(3);
    // Centred growth from 4x4 to 8x6 puts the old (0,0), index 3, at (2,1), while (0,0) is new
    // area filled with index 0. The palette keeps 256 entries and the profile its 3 bytes.
    b.ResizeCanvas(8, 6, 0, 255, 1, 1);
    EXPECT_EQ(b.PaletteLength(), 256);
    TRGB e = b.GetPaletteEntry(3);
    EXPECT_EQ(e.b, 1);
    EXPECT_EQ(e.g, 2);
    EXPECT_EQ(e.r, 3);
    EXPECT_EQ(b.ColorProfile().Size(), 3u);
    EXPECT_EQ(Pixel(b, 2, 1)[0], 3);
    EXPECT_EQ(Pixel(b, 0, 0)[0], 0);
}

TEST(CanvasResize, TemporaryFileStorageIsResizedInPlace) {
    TIEBitmap b;
    b.SetMemoryThreshold(0);
    ASSERT_TRUE(b.Allocate(20, 10, ie24RGB));
    ASSERT_EQ(b.Location(), ieTempFile);
    FillPattern(b);
    TIEBitmap ref(b);
    // Centred growth from 20x10 to 24x14 shifts the image by (24-20)/2 = 2 and (14-10)/2 = 2, with
    // white all around it.
    b.ResizeCanvas(24, 14, 0x00FFFFFF, 255, 1, 1);
    ASSERT_EQ(b.Width(), 24);
    ASSERT_EQ(b.Height(), 14);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 24; ++x) {
            bool inside = x >= 2 && x < 22 && y >= 2 && y < 12;
            auto want = inside ? Pixel(ref, x - 2, y - 2) : Bytes({255, 255, 255});
            ASSERT_EQ(Pixel(b, x, y), want) << x << "," << y;
        }
}

}  // namespace
