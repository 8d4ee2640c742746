// The TIFF reader's pixels against libtiff's: every compression, layout and
// sample kind that tiffcp and ImageMagick write, and the test data's TIFFs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "imaging/IEByteOrder.h"
#include "tests/imageio/TiffBuilder.h"
#include "tests/imageio/TiffReadOracle.h"
#include "tests/imageio/TiffReadSupport.h"

using namespace quillet::test;

namespace {

// Bit x of a packed 1-bit row, most significant bit first. For example, x = 10 reads byte 1
// shifted right by 5.
bool Bit(const uint8_t* row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

// One 16-bit sample from libtiff's decoded row. Sample s of pixel x starts (x * samples + s) * 2
// bytes in, and memcpy takes it in host byte order without needing an aligned address.
uint16_t Sample16(const TLibtiffPage& page, int x, int y, int s) {
    uint16_t v;
    std::memcpy(&v, page.Row(y) + (size_t(x) * page.samples + s) * 2, 2);
    return v;
}

// A stored sample of fewer than 16 bits, most significant bits first.
int SampleBits(const TLibtiffPage& page, int x, int y, int s) {
    // The sample's bit offset in the row. For example, 4-bit gray with one sample and x = 3 starts
    // at bit 12, the low half of byte 1.
    const size_t bit = (size_t(x) * page.samples + s) * page.bits;
    int v = 0;
    // Gathers page.bits bits one at a time, shifting earlier ones up, so a sample that straddles a
    // byte boundary still reads whole.
    for (int k = 0; k < page.bits; ++k) v = v << 1 | ((page.Row(y)[(bit + k) / 8] >> (7 - (bit + k) % 8)) & 1);
    return v;
}

// What our bitmap's pixel (x, y) must hold in its native format, from the
// samples libtiff decoded. Returns a text describing the difference, or "".
std::string NativeMismatch(const TLibtiffPage& page, const TIEBitmap& bmp, int x, int y) {
    // TIFF photometric 0 is WhiteIsZero, and it inverts each gray comparison below.
    const bool whiteIsZero = page.photometric == 0;
    const uint8_t* row = bmp.GetRow(y);
    std::ostringstream d;
    // The expected value depends on the format the reader chose, so each native format states its
    // own mapping from libtiff's samples.
    switch (bmp.PixelFormat()) {
        case ie1g:
            // A set bit is white: a stored 1 when black is zero, a stored 0 otherwise.
            if (Bit(row, x) != ((SampleBits(page, x, y, 0) != 0) != whiteIsZero)) d << "bit";
            break;
        case ie8g: {
            // Stretches fewer than 8 bits to the full range. With 4 bits the scale is 255 / 15 =
            // 17, so a stored 15 becomes 255; with 2 bits it is 85.
            const int scale = page.bits == 8 ? 1 : 255 / ((1 << page.bits) - 1);
            int v = SampleBits(page, x, y, 0) * scale;
            if (whiteIsZero) v = 255 - v;
            if (row[x] != v) d << int(row[x]) << " != " << v;
            break;
        }
        case ie16gray: {
            int v = Sample16(page, x, y, 0);
            // Inverts over the full 16-bit range, so a stored 0 becomes 65535.
            if (whiteIsZero) v = 65535 - v;
            // The bitmap holds 16-bit gray little-endian, which is why IELoadLE16 reads it.
            if (IELoadLE16(row + 2 * x) != v) d << IELoadLE16(row + 2 * x) << " != " << v;
            break;
        }
        // Palette pixels keep the stored index unchanged, whatever bit depth it was stored at.
        case ie8p:
            if (row[x] != SampleBits(page, x, y, 0)) d << "index " << int(row[x]);
            break;
        // CheckFile sends an ie24RGB bitmap here only for 8-bit RGB or files with alpha, so each
        // sample is one byte at x * samples.
        case ie24RGB:
            if (page.photometric <= 1) {  // gray (with alpha): the first sample thrice
                for (int c = 0; c < 3; ++c)
                    if (row[3 * x + c] != page.Row(y)[size_t(x) * page.samples]) d << "gray " << c;
                break;
            }
            // The bitmap stores blue first: channel c matches stored sample 2 - c, so byte 0 holds
            // the file's third sample.
            for (int c = 0; c < 3; ++c)
                if (row[3 * x + c] != page.Row(y)[size_t(x) * page.samples + 2 - c]) d << "channel " << c;
            break;
        // 16-bit RGB keeps the file's channel order, each channel little-endian.
        case ieRGB48:
            for (int c = 0; c < 3; ++c)
                if (IELoadLE16(row + 6 * x + 2 * c) != Sample16(page, x, y, c)) d << "channel " << c;
            break;
        // Inks are stored inverted, so a stored 0 (no ink) becomes 255.
        case ieCMYK:
            for (int c = 0; c < 4; ++c)
                if (row[4 * x + c] != 255 - page.Row(y)[size_t(x) * page.samples + c]) d << "ink " << c;
            break;
        // Any other format is reported as a mismatch at the first pixel.
        default: d << "unexpected format " << int(bmp.PixelFormat());
    }
    return d.str();
}

// The sizes are ASSERTed first so the loops never index outside either image. The first
// mismatching pixel ends the check.
void ExpectNative(const TLibtiffPage& page, const TTiffRead& r, const std::string& what) {
    ASSERT_EQ(r.bitmap.Width(), page.width) << what;
    ASSERT_EQ(r.bitmap.Height(), page.height) << what;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const std::string m = NativeMismatch(page, r.bitmap, x, y);
            ASSERT_EQ(m, "") << what << " at " << x << "," << y;
        }
}

// B, G, R (or a bilevel bit) against libtiff's RGBA rendering.
void ExpectRGBA(const std::filesystem::path& file, const TTiffRead& r, int tolerance, const std::string& what) {
    int w = 0, h = 0;
    // libtiff's full-image rendering, one packed uint32 per pixel, with row y starting at y * w.
    const std::vector<uint32_t> rgba = LibtiffRGBA(file, w, h);
    ASSERT_EQ(r.bitmap.Width(), w) << what;
    ASSERT_EQ(r.bitmap.Height(), h) << what;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = rgba[size_t(y) * w + x];
            const uint8_t* row = r.bitmap.GetRow(y);
            // A bilevel bitmap is compared as black or white: a nonzero low byte in the rendering
            // means a set bit.
            if (r.bitmap.PixelFormat() == ie1g) {
                ASSERT_EQ(Bit(row, x), (p & 0xFF) != 0) << what << " at " << x << "," << y;
                continue;
            }
            ASSERT_EQ(r.bitmap.PixelFormat(), ie24RGB) << what;
            for (int c = 0; c < 3; ++c) {
                // c = 0 takes bits 16 to 23 and c = 2 takes the low byte, matching the B, G, R
                // byte order. The tolerance absorbs JPEG and 16-bit rounding.
                const int expected = int(p >> (8 * (2 - c)) & 0xFF);
                ASSERT_LE(std::abs(row[3 * x + c] - expected), tolerance)
                    << what << " at " << x << "," << y << " byte " << c;
            }
        }
}

// The alpha sample (the last one) went to the mask.
void ExpectMask(const TLibtiffPage& page, const TTiffRead& r, const std::string& what) {
    // ASSERT so the loops below never dereference a missing mask. The mask holds one byte per
    // pixel.
    ASSERT_TRUE(r.mask) << what;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            ASSERT_EQ(r.mask->GetRow(y)[x], page.Row(y)[size_t(x) * page.samples + page.samples - 1])
                << what << " at " << x << "," << y;
}

// One file, both ways: native against the stored samples, ie24RGB against
// libtiff's rendering where the two agree by design.
void CheckFile(const std::filesystem::path& file, const std::string& what) {
    const TLibtiffPage page = LibtiffSamples(file);
    // TIFF compression 7 is JPEG, and such files are only ever compared with the rendering within
    // 3.
    const bool jpeg = page.compression == 7;
    // Alpha is judged from the sample count: gray with 2 samples or RGB with 4.
    const bool alpha = (page.photometric <= 1 && page.samples == 2) || (page.photometric == 2 && page.samples == 4);
    auto native = ReadTiffFile(file, Native);
    ASSERT_FALSE(native->aborted) << what;
    EXPECT_FALSE(native->Damaged()) << what;
    const TIEPixelFormat f = native->bitmap.PixelFormat();
    // 8-bit RGB has an exact expected byte layout, so it is compared sample by sample even when
    // the bitmap is ie24RGB.
    const bool rgb8 = page.photometric == 2 && page.bits == 8;
    // The native read takes one of three paths. JPEG is compared with the rendering within 3. Any
    // non-ie24RGB format, 8-bit RGB and alpha files are compared with the stored samples. The
    // remaining ie24RGB results are compared with the rendering exactly.
    if (jpeg)
        ExpectRGBA(file, *native, 3, what + " native");
    else if (f != ie24RGB || rgb8 || alpha)
        ExpectNative(page, *native, what + " native");
    else
        ExpectRGBA(file, *native, 0, what + " native");
    if (alpha) ExpectMask(page, *native, what);

    // The second read uses default options.
    auto plain = ReadTiffFile(file);
    ASSERT_FALSE(plain->aborted) << what;
    // libtiff premultiplies unassociated alpha, scales 16 bits by rounding,
    // and misplaces 16-bit samples of edge tiles in its RGBA rendering.
    const bool rendered = (page.photometric <= 3 || page.photometric == 6) && !(page.bits == 16 && page.tiled);
    // Tolerance is 3 for JPEG, 1 for 16-bit samples that libtiff scales by rounding, and 0
    // otherwise.
    if (rendered && !alpha) ExpectRGBA(file, *plain, jpeg ? 3 : page.bits == 16 ? 1 : 0, what);
    // Alpha files skip the premultiplied rendering and are compared with the stored samples
    // instead.
    if (alpha) ExpectNative(page, *plain, what);
}

// ImageMagick's sources, 67 x 45 (odd, so rows and tiles do not divide evenly).
const std::map<std::string, std::string> kSources = {
    {"rgb8", "-depth 8"},
    {"rgb16", "-depth 16"},
    {"gray8", "-colorspace Gray -depth 8"},
    {"gray16", "-colorspace Gray -depth 16"},
    {"gray4", "-colorspace Gray -depth 4"},
    {"gray2", "-colorspace Gray -depth 2"},
    {"bilevel", "-monochrome -depth 1"},
    {"palette8", "-colors 60 -type Palette -depth 8"},
    {"palette4", "-colors 12 -type Palette -depth 4"},
    {"cmyk8", "-colorspace CMYK -depth 8"},
    {"grayalpha", "-colorspace Gray -alpha copy -depth 8"},
    {"rgba8", "-alpha copy -depth 8"},
};

// All tests in the suite share one temporary directory. ImageMagick makes the sources once, and
// tiffcp rewrites them case by case.
class TiffPixels : public ::testing::Test {
protected:
    // Runs once before the first test. Each source is a 67 x 45 plasma with a fixed seed, written
    // uncompressed for tiffcp to recompress.
    static void SetUpTestSuite() {
        // Heap-allocated in a static member so it outlives each test; TearDownTestSuite deletes
        // it.
        dir_ = new TempDir;
        for (const auto& [name, options] : kSources)
            Tool("convert -size 67x45 -seed 9 plasma: " + options + " -compress None " + Quote(*dir_ / (name + ".tif")));
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::filesystem::path Source(const std::string& name) { return *dir_ / (name + ".tif"); }
    // The source rewritten by tiffcp with the arguments.
    static std::filesystem::path Copy(const std::string& name, const std::string& args) {
        // Every copy goes to the same file, so a returned path holds that copy only until the next
        // Copy call.
        const auto out = *dir_ / "copy.tif";
        // Removed first so that a tiffcp run which writes nothing cannot leave the previous copy
        // in place to be checked.
        std::filesystem::remove(out);
        Tool("tiffcp " + args + " " + Quote(Source(name)) + " " + Quote(out));
        return out;
    }
    static TempDir* dir_;
};
// Null until SetUpTestSuite runs.
TempDir* TiffPixels::dir_ = nullptr;

}  // namespace

// The uncompressed ImageMagick files themselves, one for each sample kind.
TEST_F(TiffPixels, ImageMagicksSampleKinds) {
    for (const auto& [name, options] : kSources) CheckFile(Source(name), name);
}

// The tiffcp options used are: -c for compression (":2" adds the horizontal predictor), -B for
// big-endian, -r for rows per strip, -t with -w and -l for tiles, -p separate for separate planes,
// and -f lsb2msb for fill order.
TEST_F(TiffPixels, EveryCompressionAndLayoutTiffcpWrites) {
    const struct {
        const char* source;
        const char* args;
    } cases[] = {
        {"rgb8", "-c lzw"},          {"rgb8", "-c lzw:2"},        {"rgb8", "-c zip:2"},
        {"rgb8", "-c packbits"},     {"rgb8", "-B -c lzw:2"},     {"rgb8", "-r 3"},
        {"rgb8", "-r 1 -c zip"},     {"rgb8", "-t -w 16 -l 16"},  {"rgb8", "-t -w 32 -l 16 -c lzw:2"},
        {"rgb8", "-p separate"},     {"rgb8", "-p separate -c lzw -r 4"}, {"rgb8", "-c jpeg -r 32"},
        {"rgb8", "-c jpeg -r 16"},   {"gray8", "-c lzw:2"},       {"gray8", "-t -w 16 -l 16 -c zip"},
        {"gray8", "-f lsb2msb"},     {"gray8", "-B -r 5 -c packbits"}, {"gray16", "-B"},
        {"gray16", "-c zip:2"},      {"gray16", "-B -c lzw:2"},   {"gray16", "-t -w 16 -l 16"},
        {"gray4", "-c packbits"},    {"gray4", "-c lzw"},         {"bilevel", "-c g3"},
        {"bilevel", "-c g3:2d"},     {"bilevel", "-c g4"},        {"bilevel", "-c g4 -f lsb2msb"},
        {"bilevel", "-f lsb2msb"},   {"bilevel", "-c packbits"},  {"bilevel", "-c lzw -r 7"},
        {"bilevel", "-c g3 -r 2"},   {"bilevel", "-t -w 16 -l 16"}, {"palette8", "-c lzw"},
        {"palette8", "-t -w 16 -l 16"}, {"palette4", "-c packbits"}, {"rgb16", "-B"},
        {"rgb16", "-c zip:2"},       {"rgb16", "-B -c lzw:2"},    {"rgb16", "-t -w 16 -l 32"},
        {"cmyk8", "-c lzw"},         {"cmyk8", "-p separate"},    {"grayalpha", "-c lzw"},
        {"rgba8", "-c zip -r 4"},
    };
    // Each copy is checked before the next one overwrites it.
    for (const auto& c : cases) CheckFile(Copy(c.source, c.args), std::string(c.source) + " " + c.args);
}

// Files from the test data, each copied into the suite's directory before reading.
TEST_F(TiffPixels, TheTestDataTiffs) {
    const char* files[] = {"pillow/hopper_g4.tif",        "pillow/g4-fillorder-test.tif", "pillow/g4-multi.tiff",
                           "pillow/hopper_lzw.tif",       "pillow/tiff_adobe_deflate.tif",
                           "pillow/16bit.MM.deflate.tif", "pillow/multipage.tiff",        "pillow/hopper.iccprofile.tif",
                           "libtiff/minisblack-1c-8b.tiff", "libtiff/quad-tile.jpg.tiff", "libtiff/rgb-3c-8b.tiff"};
    for (const char* name : files) CheckFile(CopyTestDataFile(name, dir_->path()), name);
}

TEST_F(TiffPixels, CielabNeutralsAreGrays) {
    // 64 x 1 CIELab, L from 0 to 100, a = b = 0: a gray ramp from black to white.
    std::vector<TiffEntry> tags = {{TTIFFTag::imageWidth, ttSHORT, 1, 64},
                                   {TTIFFTag::imageLength, ttSHORT, 1, 1},
                                   {TTIFFTag::bitsPerSample, ttSHORT, 3, 200},
                                   {TTIFFTag::photometricInterpretation, ttSHORT, 1, 8},
                                   {TTIFFTag::stripOffsets, ttLONG, 1, 256},
                                   {TTIFFTag::samplesPerPixel, ttSHORT, 1, 3}};
    // The strip is appended after what MakeTiff returns, and stripOffsets names 256, the same
    // number passed to MakeTiff.
    std::string file = MakeTiff(true, tags, 256);
    // BitsPerSample's three values sit at offset 200, the value in its entry, and each is set to
    // 8.
    for (int k = 0; k < 3; ++k) Put16(file, 200 + 2 * k, 8, true);
    // The L byte is x * 255 / 63, so x = 0 gives 0, x = 32 gives 129 and x = 63 gives 255, with a
    // and b zero.
    for (int x = 0; x < 64; ++x) file += std::string{char(x * 255 / 63), 0, 0};
    auto r = ReadTiffBytes(file);
    ASSERT_FALSE(r->aborted);
    ASSERT_EQ(r->bitmap.PixelFormat(), ie24RGB);
    const uint8_t* row = r->bitmap.GetRow(0);
    // The darkest end must come out black within 1, and the lightest white within 1.
    EXPECT_LE(row[0], 1);
    EXPECT_GE(row[3 * 63], 254);
    for (int x = 0; x < 64; ++x) {
        // A neutral Lab colour must give R, G and B within 1 of each other.
        EXPECT_NEAR(row[3 * x], row[3 * x + 1], 1) << x;
        EXPECT_NEAR(row[3 * x + 2], row[3 * x + 1], 1) << x;
        if (x > 0) {
            // The ramp must never get darker from left to right.
            EXPECT_GE(row[3 * x], row[3 * (x - 1)]) << x;
        }
    }
}

// tiffTileIndex 0 reads only the top-left 16 x 16 tile, so it must match the first 16 rows and
// columns of the whole image.
TEST_F(TiffPixels, ATileAloneWhenAsked) {
    const auto tiled = Copy("gray8", "-t -w 16 -l 16");
    const TLibtiffPage page = LibtiffSamples(tiled);
    auto r = ReadTiffFile(tiled, [](TIOParamsVals& p, TTIFFReadOptions&) {
        p.nativePixelFormat = true;
        p.tiff.tiffTileIndex = 0;
    });
    ASSERT_FALSE(r->aborted);
    ASSERT_EQ(r->bitmap.Width(), 16);
    ASSERT_EQ(r->bitmap.Height(), 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(r->bitmap.GetRow(y)[x], page.Row(y)[x]) << x << "," << y;
}

TEST_F(TiffPixels, AlphaIgnoredLeavesColoursAndNoMask) {
    const TLibtiffPage page = LibtiffSamples(Source("rgba8"));
    // A plain read with ignoreAlpha set.
    auto r = ReadTiffFile(Source("rgba8"), [](TIOParamsVals&, TTIFFReadOptions& o) { o.ignoreAlpha = true; });
    ASSERT_FALSE(r->aborted);
    EXPECT_FALSE(r->mask);
    // The bitmap is ie24RGB with 4 stored samples, so the colour bytes must match while the stride
    // skips the alpha sample.
    ExpectNative(page, *r, "rgba ignoring alpha");
}

TEST_F(TiffPixels, AutoOrientTurnsTheBitmapAndKeepsTheTag) {
    const auto file = Copy("gray8", "-c none");
    // tiffset writes tag 274, Orientation, as 6.
    Tool("tiffset -s 274 6 " + Quote(file));
    const TLibtiffPage page = LibtiffSamples(file);
    auto r = ReadTiffFile(file, [](TIOParamsVals& p, TTIFFReadOptions&) {
        p.nativePixelFormat = true;
        p.tiff.tiffAutoOrient = true;
    });
    ASSERT_FALSE(r->aborted);
    // The tag value is still reported after the bitmap has been turned.
    EXPECT_EQ(r->params.tiff.tiffOrientation, 6);
    // Width and height swap, so the 67 x 45 source gives a bitmap 45 wide.
    ASSERT_EQ(r->bitmap.Width(), page.height);
    ASSERT_EQ(r->bitmap.Height(), page.width);
    // A quarter turn clockwise: stored row 0 becomes the right-hand column.
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            ASSERT_EQ(r->bitmap.GetRow(x)[page.height - 1 - y], page.Row(y)[x]) << x << "," << y;
}
