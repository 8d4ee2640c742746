// SetPixelFormat conversions with their exact bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/IEByteOrder.h"
#include "tests/imaging/BitmapTestSupport.h"

using namespace quillet::test;

namespace {

// Each listed colour becomes one pixel, written through PutRGB from the r, g and b fields whatever
// their order in TRGB.
TIEBitmap OneRowRGB(std::initializer_list<TRGB> px) {
    TIEBitmap b(static_cast<int>(px.size()), 1, ie24RGB);
    int x = 0;
    for (const TRGB& c : px) PutRGB(b, x++, 0, c.r, c.g, c.b);
    return b;
}

int Bit(TIEBitmap& b, int x, int y) { return (b.GetRow(y)[x >> 3] >> (7 - (x & 7))) & 1; }

}  // namespace

TEST(BitmapConvert, RGBToGray8And16) {
    struct Case {
        uint8_t r, g, b;
        uint8_t gray8;
        uint16_t gray16;
    } cases[] = {
        {255, 0, 0, 53, 13893}, {0, 255, 0, 181, 46726}, {0, 0, 255, 20, 4915},
        {255, 255, 255, 255, 65535}, {0, 0, 0, 0, 0}, {10, 20, 30, 18, 4787},
    };
    for (const Case& c : cases) {
        // TRGB lists blue first, so this pixel is (c.r, c.g, c.b).
        TIEBitmap a = OneRowRGB({TRGB{c.b, c.g, c.r}});
        // The copy is taken before conversion, so the 16-bit gray is made from the RGB pixel and
        // not from the 8-bit result; 13893 is not 53 × 257 = 13621.
        TIEBitmap b(a);
        a.SetPixelFormat(ie8g);
        ASSERT_EQ(a.PixelFormat(), ie8g);
        EXPECT_EQ(a.GetRow(0)[0], c.gray8) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        b.SetPixelFormat(ie16gray);
        EXPECT_EQ(IELoadLE16(b.GetRow(0)), c.gray16) << int(c.r) << "," << int(c.g);
    }
}

TEST(BitmapConvert, GrayWeightsComeFromTheSettings) {
    TIEGlobalSettings& s = IEGlobalSettings();
    // The weights are global, so they are saved here and put back before any check, which leaves
    // the next test with the usual values.
    const int r = s.grayWeightRed, g = s.grayWeightGreen, b = s.grayWeightBlue;
    s.grayWeightRed = 100;
    s.grayWeightGreen = 0;
    s.grayWeightBlue = 0;
    TIEBitmap a = OneRowRGB({TRGB{0, 0, 200}});
    a.SetPixelFormat(ie8g);
    s.grayWeightRed = r;
    s.grayWeightGreen = g;
    s.grayWeightBlue = b;
    // With only red weighted, the gray equals the red value, 200.
    EXPECT_EQ(a.GetRow(0)[0], 200);
}

TEST(BitmapConvert, ToRGBFromOneBitPaletteAndGray) {
    TIEBitmap bits(10, 1, ie1g);
    // 0xA0 is 1010 0000, so pixels 0 and 2 are set, and byte 1's 0x40 is pixel 9; a set bit
    // becomes 255 in all three bytes.
    bits.GetRow(0)[0] = 0xA0;  // 1 0 1 0 ...
    bits.GetRow(0)[1] = 0x40;  // pixel 9 set
    bits.SetPixelFormat(ie24RGB);
    const uint8_t expect[10] = {255, 0, 255, 0, 0, 0, 0, 0, 0, 255};
    for (int x = 0; x < 10; ++x)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(bits.GetRow(0)[3 * x + k], expect[x]) << x;

    TIEBitmap pal(2, 1, ie8p);
    // The value is read low byte first as blue, so the pixel is stored as bytes 0x11, 0x22, 0x33;
    // pixel 1 uses entry 0, which was left black.
    pal.SetPaletteEntry(200, 0x00332211u);
    pal.GetRow(0)[0] = 200;
    pal.GetRow(0)[1] = 0;
    pal.SetPixelFormat(ie24RGB);
    const uint8_t expPal[6] = {0x11, 0x22, 0x33, 0, 0, 0};
    EXPECT_EQ(std::memcmp(pal.GetRow(0), expPal, 6), 0);
    // The palette is dropped once no pixel indexes it.
    EXPECT_EQ(pal.PaletteLength(), 0);

    TIEBitmap gray(3, 1, ie8g);
    const uint8_t g[3] = {0, 77, 255};
    std::memcpy(gray.GetRow(0), g, 3);
    gray.SetPixelFormat(ie24RGB);
    const uint8_t expGray[9] = {0, 0, 0, 77, 77, 77, 255, 255, 255};
    EXPECT_EQ(std::memcmp(gray.GetRow(0), expGray, 9), 0);
}

TEST(BitmapConvert, GrayRangeStretchesAndIsReset) {
    TIEBitmap gray(5, 1, ie8g);
    const uint8_t g[5] = {10, 50, 100, 150, 200};
    std::memcpy(gray.GetRow(0), g, 5);
    // Worked example: (100 − 50) × 255 / 100 = 127.5, stored as 127; values at or below 50 give 0
    // and values at or above 150 give 255.
    gray.grayRangeLow = 50;
    gray.grayRangeHigh = 150;
    gray.SetPixelFormat(ie24RGB);
    const uint8_t expect[5] = {0, 0, 127, 255, 255};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(gray.GetRow(0)[3 * x + 1], expect[x]) << x;
    // The range applies to one conversion only and is cleared by it.
    EXPECT_EQ(gray.grayRangeLow, 0);
    EXPECT_EQ(gray.grayRangeHigh, 0);
}

TEST(BitmapConvert, Gray8To16AndBack) {
    TIEBitmap gray(3, 1, ie8g);
    const uint8_t g[3] = {0, 1, 255};
    std::memcpy(gray.GetRow(0), g, 3);
    gray.SetPixelFormat(ie16gray);
    // Each gray is multiplied by 257, so 255 fills all 16 bits; going back keeps the high byte, so
    // 257 becomes 1.
    const uint16_t expect[3] = {0, 257, 65535};
    for (int x = 0; x < 3; ++x) EXPECT_EQ(IELoadLE16(gray.GetRow(0) + 2 * x), expect[x]);
    gray.SetPixelFormat(ie8g);
    EXPECT_EQ(std::memcmp(gray.GetRow(0), g, 3), 0);
}

TEST(BitmapConvert, RGBToCIELab) {
    struct Case {
        TRGB px;
        uint8_t l;
        int8_t a, b;
    } cases[] = {
        // sRGB primaries under D65: red L 53.24 a 80.09 b 67.20, green
        // L 87.73 a -86.18 b 83.18, blue L 32.30 a 79.19 b -107.86
        {TRGB{0, 0, 255}, 135, 80, 67},
        {TRGB{0, 255, 0}, 223, -86, 83},
        {TRGB{255, 0, 0}, 82, 79, -107},
        {TRGB{255, 255, 255}, 255, 0, 0},
        {TRGB{0, 0, 0}, 0, 0, 0},
    };
    // L is scaled by 2.55 and truncated: 53.24 gives 135, 87.73 gives 223 and 32.30 gives 82. The
    // a and b values are truncated toward zero, so −107.86 gives −107. TRGB{0, 0, 255} is red
    // because blue comes first.
    for (const Case& c : cases) {
        TIEBitmap b = OneRowRGB({c.px});
        b.SetPixelFormat(ieCIELab);
        ASSERT_EQ(b.PixelFormat(), ieCIELab);
        EXPECT_EQ(b.GetRow(0)[0], c.l) << int(c.px.r) << "," << int(c.px.g) << "," << int(c.px.b);
        // The a and b bytes are signed and must be read through int8_t.
        EXPECT_EQ(static_cast<int8_t>(b.GetRow(0)[1]), c.a);
        EXPECT_EQ(static_cast<int8_t>(b.GetRow(0)[2]), c.b);
        // and back, near the colour (the stored bytes are truncated)
        b.SetPixelFormat(ie24RGB);
        EXPECT_NEAR(b.GetRow(0)[0], c.px.b, 16);
        EXPECT_NEAR(b.GetRow(0)[1], c.px.g, 16);
        EXPECT_NEAR(b.GetRow(0)[2], c.px.r, 16);
    }
    uint8_t lab[3];
    IERGB2CIELab(255, 0, 0, lab);
    // The direct call takes red, green and blue in that order, so this is the red of the first
    // case.
    EXPECT_EQ(lab[0], 135);
}

TEST(BitmapConvert, RarerFormatsRoundTripThroughRGB) {
    const TRGB colours[] = {{0, 0, 0}, {255, 255, 255}, {10, 200, 30}, {255, 0, 0}, {1, 2, 3}};
    // Each of these forms must bring every test colour back to within one step per channel.
    for (TIEPixelFormat f : {ieRGB48, ie32RGBX, ieCMYK}) {
        TIEBitmap b(5, 1, ie24RGB);
        for (int x = 0; x < 5; ++x) PutRGB(b, x, 0, colours[x].r, colours[x].g, colours[x].b);
        b.SetPixelFormat(f);
        ASSERT_EQ(b.PixelFormat(), f);
        b.SetPixelFormat(ie24RGB);
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = b.GetRow(0) + 3 * x;
            EXPECT_NEAR(p[0], colours[x].b, 1) << IEPixelFormatName(f) << " " << x;
            EXPECT_NEAR(p[1], colours[x].g, 1) << IEPixelFormatName(f) << " " << x;
            EXPECT_NEAR(p[2], colours[x].r, 1) << IEPixelFormatName(f) << " " << x;
        }
    }
    // stored bytes of the 16-bit and the inverted-ink forms
    TIEBitmap w = OneRowRGB({TRGB{3, 2, 1}});
    w.SetPixelFormat(ieRGB48);
    const uint8_t e48[6] = {1, 1, 2, 2, 3, 3};  // R, G, B, each x 257, little-endian
    EXPECT_EQ(std::memcmp(w.GetRow(0), e48, 6), 0);
    TIEBitmap k = OneRowRGB({TRGB{0, 0, 0}, TRGB{0, 0, 255}});
    k.SetPixelFormat(ieCMYK);
    const uint8_t eK[8] = {255, 255, 255, 0, 255, 0, 0, 255};
    EXPECT_EQ(std::memcmp(k.GetRow(0), eK, 8), 0);
    // inks to gray go through RGB
    k.SetPixelFormat(ie8g);
    EXPECT_EQ(k.GetRow(0)[0], 0);
    // Red reaches gray through RGB as the same 53 that a direct RGB to ie8g conversion gives.
    EXPECT_EQ(k.GetRow(0)[1], 53);
}

TEST(BitmapConvert, FloatGray) {
    TIEBitmap g(2, 1, ie8g);
    g.GetRow(0)[0] = 0;
    g.GetRow(0)[1] = 255;
    g.SetPixelFormat(ie32f);
    float f[2];
    std::memcpy(f, g.GetRow(0), 8);
    EXPECT_EQ(f[0], 0.0f);
    // 255 maps to 1.0; converting back fills pixel 1 with 255, whose first byte sits at offset 3.
    EXPECT_EQ(f[1], 1.0f);
    g.SetPixelFormat(ie24RGB);
    EXPECT_EQ(g.GetRow(0)[3], 255);
}

TEST(BitmapConvert, OrderedDitherEndsExactAndHalfToneIsHalf) {
    for (int level : {0, 255, 128}) {
        TIEBitmap b(16, 16, ie24RGB);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) PutRGB(b, x, y, level, level, level);
        // ditherMethod 0 selects the ordered pattern; 1, error diffusion, is the default.
        b.ditherMethod = 0;
        b.SetPixelFormat(ie1g);
        ASSERT_EQ(b.PixelFormat(), ie1g);
        int set = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                set += Bit(b, x, y);
                // Every pixel equals the one at (x mod 8, y mod 8), so the pattern is an 8 × 8
                // tile.
                ASSERT_EQ(Bit(b, x, y), Bit(b, x & 7, y & 7)) << "the pattern repeats every 8 pixels";
            }
        if (level == 0) { EXPECT_EQ(set, 0); }
        if (level == 255) { EXPECT_EQ(set, 256); }
        // Mid-gray sets about half of the 256 pixels, within 8.
        if (level == 128) { EXPECT_NEAR(set, 128, 8); }
    }
}

TEST(BitmapConvert, ErrorDiffusionKeepsTheMeanLevel) {
    for (int level : {0, 255, 64, 191}) {
        TIEBitmap b(64, 64, ie24RGB);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) PutRGB(b, x, y, level, level, level);
        // The default is already 1, so no setting is made.
        ASSERT_EQ(b.ditherMethod, 1);
        b.SetPixelFormat(ie1g);
        int set = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) set += Bit(b, x, y);
        // For level 64 the expected count is 64 × 4096 / 255 = 1028 set pixels, within 2 % of
        // 4096, about 82.
        EXPECT_NEAR(set, level * 4096 / 255, 4096 * 0.02) << level;
    }
}

TEST(BitmapConvert, TwoColourImageToBilevelAndBack) {
    TIEBitmap b(9, 3, ie24RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) {
            // A checkerboard of pure black and white must survive the trip through one bit
            // unchanged; each row compares 9 pixels × 3 = 27 bytes.
            const uint8_t v = ((x + y) & 1) ? 255 : 0;
            PutRGB(b, x, y, v, v, v);
        }
    TIEBitmap orig(b);
    b.SetPixelFormat(ie1g);
    b.SetPixelFormat(ie24RGB);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(b.GetRow(y), orig.GetRow(y), 27), 0);
}

TEST(BitmapConvert, ToPaletteExactAndBackUnchanged) {
    TIEBitmap b(40, 30, ie24RGB);
    const TRGB colours[] = {{10, 20, 30}, {200, 0, 5}, {0, 255, 0}, {1, 1, 2}, {99, 98, 97}};
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Each of the five colours gets its own entry, so the palette has 5 entries and the
            // round trip is exact; a row is 40 × 3 = 120 bytes.
            const TRGB c = colours[(x * 7 + y * 3) % 5];
            PutRGB(b, x, y, c.r, c.g, c.b);
        }
    TIEBitmap orig(b);
    b.SetPixelFormat(ie8p);
    ASSERT_EQ(b.PixelFormat(), ie8p);
    EXPECT_EQ(b.PaletteLength(), 5);
    b.SetPixelFormat(ie24RGB);
    for (int y = 0; y < 30; ++y) ASSERT_EQ(std::memcmp(b.GetRow(y), orig.GetRow(y), 120), 0) << y;
}

TEST(BitmapConvert, KeepsAlphaAndFileStorage) {
    SettingsGuard guard;
    TIEBitmap b;
    // A threshold of 0 puts the pixels in a temporary file, and the conversion must keep that
    // location.
    b.SetMemoryThreshold(0);
    ASSERT_TRUE(b.Allocate(20, 10, ie24RGB));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) PutRGB(b, x, y, 255, 0, 0);
    b.GetAlphaChannel()->GetRow(2)[3] = 44;
    b.SetPixelFormat(ie8g);
    EXPECT_EQ(b.Location(), ieTempFile);
    // This is the bottom right pixel of the all-red image, which converts to 53 as in the red case
    // above.
    EXPECT_EQ(b.GetRow(9)[19], 53);
    ASSERT_TRUE(b.HasAlphaChannel());
    // The alpha value written before the conversion is still there after it.
    EXPECT_EQ(b.GetAlphaChannel()->GetRow(2)[3], 44);
}
