// The sample ranges and the position of a page that got a border: the
// cases the whole runs do not reach (inverted gray, 16 bits, one value for
// all samples, ranges a palette index cannot tell).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/tiff/TIFFBorderedPage.h"
#include "codecs/tiff/TIFFFieldTypes.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/IEByteOrder.h"

namespace {

TIORawTag Shorts(uint16_t tag, std::vector<uint16_t> values) {
    // The entry is a little-endian SHORT array with two bytes per value, so that Values can read
    // it back.
    TIORawTag e{tag, ttSHORT, static_cast<uint32_t>(values.size()), std::vector<uint8_t>(2 * values.size())};
    for (size_t i = 0; i < values.size(); ++i) IEStoreLE16(&e.data[2 * i], values[i]);
    return e;
}

std::vector<uint16_t> Values(const TIORawTag& e) {
    std::vector<uint16_t> out;
    // This reads `count` values, assuming the entry still holds SHORTs.
    for (size_t i = 0; i < e.count; ++i) out.push_back(IELoadLE16(&e.data[2 * i]));
    return out;
}

TEST(TiffBorderedPage, SampleRangesTakeInTheBorderInTheSamplesTermsOfThePage) {
    struct Case {
        const char* what;
        TTIFFPhotometric photometric;
        int bits, samples;
        TColor colour;  // 0x00BBGGRR
        std::vector<uint16_t> min, max, wantMin, wantMax;
    } cases[] = {
        {"gray, black border", tiffpBlackIsZero, 8, 1, 0x000000, {20}, {200}, {0}, {200}},
        {"inverted gray, black border is its maximum", tiffpWhiteIsZero, 8, 1, 0x000000, {20}, {200}, {20}, {255}},
        {"16-bit gray, mid gray", tiffpBlackIsZero, 16, 1, 0x808080, {40000}, {50000}, {128 * 257}, {50000}},
        {"bilevel, red counts as black", tiffpBlackIsZero, 1, 1, 0x0000FF, {1}, {1}, {0}, {1}},
        {"RGB, one value a sample", tiffpRGB, 8, 3, 0x0A80F0, {100, 100, 100}, {120, 120, 120}, {100, 100, 10},
         {240, 128, 120}},
        {"RGB, one value for all samples", tiffpRGB, 8, 3, 0x0A80F0, {100}, {120}, {10}, {240}},
        {"RGB with alpha: the border is opaque", tiffpRGB, 8, 4, 0x646464, {100, 100, 100, 0}, {100, 100, 100, 0},
         {100, 100, 100, 0}, {100, 100, 100, 255}},
        {"a coloured border on gray: only the whole range is sure", tiffpBlackIsZero, 8, 1, 0x0000FF, {20}, {200},
         {0}, {255}},
        {"palette indexes: the whole range", tiffpRGBPalette, 4, 1, 0xFFFFFF, {3}, {9}, {0}, {15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TIOParamsVals p;
        p.tiff.tiffPhotometric = c.photometric;
        p.bitsPerSample = c.bits;
        p.samplesPerPixel = c.samples;
        // Tags 280/281 and 340/341 get the same minimum and maximum. Tag 305 stands for the tags
        // that must be left alone. The checks below find the entries by index, so widening must
        // keep their order.
        p.meta.rawTags.ifd0 = {Shorts(280, c.min), Shorts(281, c.max), Shorts(340, c.min), Shorts(341, c.max),
                          Shorts(305, {7})};
        // On inverted gray the black border is the top value, 255, so only the maximum moves.
        WidenTIFFSampleRange(p, c.colour);
        EXPECT_EQ(Values(p.meta.rawTags.ifd0[0]), c.wantMin);
        EXPECT_EQ(Values(p.meta.rawTags.ifd0[1]), c.wantMax);
        EXPECT_EQ(Values(p.meta.rawTags.ifd0[2]), c.wantMin) << "SMinSampleValue";
        EXPECT_EQ(Values(p.meta.rawTags.ifd0[3]), c.wantMax) << "SMaxSampleValue";
        EXPECT_EQ(Values(p.meta.rawTags.ifd0[4]), std::vector<uint16_t>{7}) << "other tags stay";
    }
}

TEST(TiffBorderedPage, PositionMovesBackByTheBorderInThePagesUnitAndNeverBelowZero) {
    struct Case {
        const char* what;
        TIOExifResolution asRead;
        double dpiX, dpiY;
        double x, y;
        int left, top;
        double wantX, wantY;
    } cases[] = {
        {"inches at 100", {TIOBlockState::present, 2, {100, 1}, {200, 1}}, 100, 200, 3.5, 0.5, 50, 20, 3.0, 0.4},
        {"centimetres at 40", {TIOBlockState::present, 3, {40, 1}, {40, 1}}, 101.6, 101.6, 2.0, 0.05, 8, 4, 1.8, 0},
        {"no border: unchanged", {TIOBlockState::present, 2, {72, 1}, {72, 1}}, 72, 72, 1.25, 2.5, 0, 0, 1.25, 2.5},
        {"no resolution stated: the default dots per inch", {TIOBlockState::absent, 2, {}, {}}, 300, 300, 1, 1, 30,
         300, 0.9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TIOParamsVals p;
        p.SetXResolution(c.dpiX);
        p.SetYResolution(c.dpiY);
        p.resolutionAsRead.exif = c.asRead;
        p.tiff.tiffXPosition = c.x;
        p.tiff.tiffYPosition = c.y;
        // Positions are in the page's own unit (inch or centimetre), and neither may fall below
        // zero.
        ShiftTIFFPagePosition(p, c.left, c.top);
        EXPECT_NEAR(p.tiff.tiffXPosition, c.wantX, 1e-9);
        EXPECT_NEAR(p.tiff.tiffYPosition, c.wantY, 1e-9);
    }
}

}  // namespace
