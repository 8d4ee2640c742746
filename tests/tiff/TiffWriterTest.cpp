// The TIFF writer judged by libtiff: every pixel format with every
// compression it keeps comes back to the exact samples, and the layout
// rules (strips, predictor, alpha, palette, bilevel, fax) show in the tags.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>

#include "codecs/tiff/TIFFWriteStrips.h"
#include "codecs/tiff/TIFFWriter.h"
#include "imageio/TIEMemoryStream.h"
#include "imaging/IEByteOrder.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/LibtiffOracle.h"
#include "tests/tiff/TiffTestSupport.h"
#include "tests/tiff/TiffWriterSupport.h"

using namespace quillet::test;

namespace {

// One pixel format under test: the bitmap format with the bits, samples and photometric the record
// is loaded with, then the BitsPerSample, SamplesPerPixel and Photometric values libtiff must find
// in the file written.
struct TFormatCase {
    const char* name;
    TIEPixelFormat format;
    int bits, samples;
    TTIFFPhotometric photometric;
    uint16_t fileBits, fileSamples, filePhotometric;
};

// The bilevel row keeps 1-bit BlackIsZero data, unlike the fax tests further down, which ask for
// WhiteIsZero.
const TFormatCase kFormats[] = {
    {"rgb", ie24RGB, 8, 3, tiffpRGB, 8, 3, PHOTOMETRIC_RGB},
    {"gray8", ie8g, 8, 1, tiffpBlackIsZero, 8, 1, PHOTOMETRIC_MINISBLACK},
    {"gray16", ie16gray, 16, 1, tiffpBlackIsZero, 16, 1, PHOTOMETRIC_MINISBLACK},
    {"rgb48", ieRGB48, 16, 3, tiffpRGB, 16, 3, PHOTOMETRIC_RGB},
    {"cmyk", ieCMYK, 8, 4, tiffpCMYK, 8, 4, PHOTOMETRIC_SEPARATED},
    {"lab", ieCIELab, 8, 3, tiffpCIELab, 8, 3, PHOTOMETRIC_CIELAB},
    {"bilevel", ie1g, 1, 1, tiffpBlackIsZero, 1, 1, PHOTOMETRIC_MINISBLACK},
};

// Pairs a writer compression member with the TIFF Compression tag code libtiff must report for it.
struct TCompressionCase {
    TTIFFCompression member;
    uint16_t code;
};
// Only compressions that must give back every sample exactly; fax and JPEG codings have their own
// tests.
const TCompressionCase kLossless[] = {
    {tiffcUncompressed, COMPRESSION_NONE},
    {tiffcLZW, COMPRESSION_LZW},
    {tiffcPackBits, COMPRESSION_PACKBITS},
    {tiffcDeflate, COMPRESSION_DEFLATE},
};

// Builds a deterministic bitmap for any format in kFormats: bilevel and gray get their own
// generators, 24-bit RGB gets noise, and every other format is filled byte by byte so that each
// stored byte is checked, whatever it means to the format.
TIEBitmap Sample(TIEPixelFormat f, int w, int h) {
    if (f == ie1g) return Bilevel(w, h);
    if (f == ie8g || f == ie16gray) return GrayRamp(f, w, h);
    TIEBitmap b = NoisyRGB(w, h, 7);
    if (f == ie24RGB) return b;
    TIEBitmap n(w, h, f);
    for (int y = 0; y < h; ++y) {  // raw bytes: every stored value must come back
        uint8_t* p = n.GetRow(y);
        // Each byte is (k*31 + y*7) mod 256; for example k=9, y=1 gives 286, stored as 30. The odd
        // step 31 makes neighbouring bytes differ, so a shifted or swapped sample shows.
        for (int64_t k = 0; k < n.RowLength(); ++k) p[k] = static_cast<uint8_t>(k * 31 + y * 7);
    }
    return n;
}

}  // namespace

TEST(TiffWriter, EveryPixelFormatWithEveryLosslessCompressionComesBackExact) {
    TempDir dir;
    for (const TFormatCase& f : kFormats) {
        for (const TCompressionCase& c : kLossless) {
            // Names the format and compression code in any failure, since one test body runs 28
            // combinations.
            SCOPED_TRACE(std::string(f.name) + " compression " + std::to_string(c.code));
            TIEBitmap b = Sample(f.format, 37, 23);
            TIOParamsVals p;
            TiffRecord(p, f.bits, f.samples, f.photometric, c.member);
            // Starts as true so the check below proves the writer cleared the flag rather than
            // leaving it untouched.
            bool aborted = true;
            const auto path = dir / (std::string(f.name) + std::to_string(c.code) + ".tif");
            // A successful write returns 1, the page count of a new file.
            EXPECT_EQ(WriteTiffFile(path, b, p, &aborted), 1);
            EXPECT_FALSE(aborted);
            const TLibtiffPage page = LibtiffRead(path);
            ExpectSamples(page, b, false);
            EXPECT_EQ(page.compression, c.code);
            EXPECT_EQ(page.bits, f.fileBits);
            EXPECT_EQ(page.samples, f.fileSamples);
            EXPECT_EQ(page.photometric, f.filePhotometric);
            // The horizontal predictor comes with LZW on 8-bit RGB, never with other data of a page without it.
            EXPECT_EQ(page.predictor, f.format == ie24RGB && c.member == tiffcLZW ? 2 : 1);
            // The record describes the file written.
            EXPECT_EQ(p.bitsPerSample, f.fileBits);
            // The writer updates the record it is given, so the caller sees the layout it actually
            // wrote.
            EXPECT_EQ(p.samplesPerPixel, f.fileSamples);
        }
    }
}

// A page read in tiles, in separate planes or in strips of its own rows is
// written so again, every sample exact (edge tiles padded).
TEST(TiffWriter, EveryPixelFormatKeepsThePagesTilesPlanesAndRowsPerStrip) {
    // One page layout: planar 2 means separate planes, a tile width of 0 means strips, and
    // rowsPerStrip applies only to strip layouts.
    struct TLayout {
        const char* name;
        int planar, tileWidth, tileLength, rowsPerStrip;
    };
    const TLayout layouts[] = {
        {"strips of 5", 1, 0, 0, 5},
        {"planes in strips of 4", 2, 0, 0, 4},
        {"tiles", 1, 16, 16, 0},
        {"planes in tiles", 2, 32, 16, 0},
    };
    // One file is reused and overwritten for every combination (4 layouts x 7 formats x 4
    // compressions).
    TempDir dir;
    for (const TLayout& l : layouts)
        for (const TFormatCase& f : kFormats)
            for (const TCompressionCase& c : kLossless) {
                SCOPED_TRACE(std::string(l.name) + " " + f.name + " compression " + std::to_string(c.code));
                TIEBitmap b = Sample(f.format, 37, 23);
                TIOParamsVals p;
                TiffRecord(p, f.bits, f.samples, f.photometric, c.member);
                p.tiff.tiffPlanarConfig = l.planar;
                p.tiff.tiffTileWidth = l.tileWidth;
                p.tiff.tiffTileLength = l.tileLength;
                p.tiff.tiffRowsPerStrip = l.rowsPerStrip;
                const auto path = dir / "layout.tif";
                bool aborted = true;
                EXPECT_EQ(WriteTiffFile(path, b, p, &aborted), 1);
                EXPECT_FALSE(aborted);
                const TLibtiffPage page = LibtiffRead(path);
                ExpectSamples(page, b, false);
                EXPECT_EQ(page.compression, c.code);
                EXPECT_EQ(page.planar, l.planar);
                EXPECT_EQ(p.tiff.tiffPlanarConfig, l.planar);
                // In separate planes each sample has its own strips or tiles, so counts multiply
                // by the file's samples per pixel, e.g. 3 for RGB.
                const uint32_t planes = l.planar == 2 ? f.fileSamples : 1;
                ASSERT_EQ(page.tiled, l.tileWidth > 0);
                if (page.tiled) {
                    EXPECT_EQ(page.tileWidth, uint32_t(l.tileWidth));
                    EXPECT_EQ(page.tileLength, uint32_t(l.tileLength));
                    // Ceiling division over the 37 x 23 page: 16 x 16 tiles give (36+16)/16 = 3
                    // across and (22+16)/16 = 2 down; 32 x 16 tiles give 2 across and 2 down, so 4
                    // per plane, 12 for three planes.
                    const uint32_t across = (36 + l.tileWidth) / l.tileWidth, down = (22 + l.tileLength) / l.tileLength;
                    EXPECT_EQ(page.tiles, across * down * planes);
                } else {
                    EXPECT_EQ(page.rowsPerStrip, uint32_t(l.rowsPerStrip));
                    // Ceiling of 23 rows over the strip height, per plane: strips of 5 give 27/5 =
                    // 5, strips of 4 give 26/4 = 6, times the plane count.
                    EXPECT_EQ(page.strips, (22 + l.rowsPerStrip) / l.rowsPerStrip * planes);
                }
                // Differencing works per plane, on the tile's own rows.
                EXPECT_EQ(page.predictor, f.format == ie24RGB && c.member == tiffcLZW ? 2 : 1);
            }
}

// Where the page's layout cannot be kept as it was, or the program makes
// the page: what is written instead. (JPEG data keeps its own path.)
TEST(TiffWriter, LayoutsThatCannotBeKeptAndPagesTheProgramMakes) {
    TempDir dir;
    const auto path = dir / "page.tif";
    {
        // Tiles must have sides that are multiples of 16, so the writer rounds a requested side up
        // instead of rejecting it.
        SCOPED_TRACE("tile sides round up to multiples of 16");
        TIEBitmap b = GrayRamp(ie8g, 70, 50);
        TIOParamsVals p;
        TiffRecord(p, 8, 1, tiffpBlackIsZero, tiffcPackBits);
        p.tiff.tiffTileWidth = 20, p.tiff.tiffTileLength = 33;
        // The return value is ignored here; the file's tags and samples are what is checked.
        WriteTiffFile(path, b, p);
        const TLibtiffPage page = LibtiffRead(path);
        ExpectSamples(page, b, false);
        // 20 rounds up to 32 and 33 to 48; the 70 x 50 page then spans 3 x 2 tiles with padded
        // edges.
        EXPECT_EQ(page.tileWidth, 32u);
        EXPECT_EQ(page.tileLength, 48u);
    }
    {
        SCOPED_TRACE("a page in one strip stays in one strip however large");
        // 700 x 800 x 3 bytes is 1,680,000, more than the writer's own rule puts in one strip.
        TIEBitmap b = NoisyRGB(700, 800, 3);  // 1.6 MiB: three strips by the program's rule
        TIOParamsVals p;
        TiffRecord(p, 8, 3, tiffpRGB, tiffcUncompressed);
        // kTIFFOneStrip asks for the page in a single strip regardless of its size.
        p.tiff.tiffRowsPerStrip = TIOTiffParams::kTIFFOneStrip;
        WriteTiffFile(path, b, p);
        // Tag 278 is RowsPerStrip: all 800 rows in one strip.
        EXPECT_EQ(TagValue(path, 278), 800);
        // Tag 279 is StripByteCounts; the single uncompressed strip holds the whole page,
        // 1,680,000 bytes.
        EXPECT_EQ(TagValue(path, 279, 0), 700 * 800 * 3);
        // 0 leaves strip height to the writer, which gives 266 rows: 800 split three ways, rounded
        // down.
        p.tiff.tiffRowsPerStrip = 0;
        WriteTiffFile(path, b, p);
        EXPECT_EQ(TagValue(path, 278), 266);
    }
    {
        SCOPED_TRACE("a strip count asked for wins over the page's rows");
        TIEBitmap b = GrayRamp(ie8g, 16, 1000);
        TIOParamsVals p;
        TiffRecord(p, 8, 1, tiffpBlackIsZero, tiffcLZW);
        p.tiff.tiffRowsPerStrip = 7;
        // With a strip count set, the rows-per-strip value above is overridden: 1000 rows over 3
        // strips gives 333 rows per strip.
        p.tiff.tiffStripCount = 3;
        WriteTiffFile(path, b, p);
        EXPECT_EQ(LibtiffRead(path).rowsPerStrip, 333u);
    }
    {
        SCOPED_TRACE("fax data in tiles is chunky, coded at the tile's width");
        TIEBitmap b = Bilevel(203, 41);
        TIOParamsVals p;
        // Separate planes are requested but bilevel data has one sample, so the file is expected
        // to be chunky.
        TiffRecord(p, 1, 1, tiffpWhiteIsZero, tiffcG4Fax);
        p.tiff.tiffPlanarConfig = 2;
        p.tiff.tiffTileWidth = 64, p.tiff.tiffTileLength = 16;
        WriteTiffFile(path, b, p);
        const TLibtiffPage page = LibtiffRead(path);
        ExpectSamples(page, b, true);
        EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(page.planar, PLANARCONFIG_CONTIG);
        // 203 pixels across 64-wide tiles needs 4 columns, 41 rows over 16-row tiles needs 3, and
        // one plane gives 12 tiles.
        EXPECT_EQ(page.tiles, 4u * 3u);
    }
}

TEST(TiffWriter, FaxCodingsKeepTheirCodeWithWhiteIsZeroAndTheirOptions) {
    TempDir dir;
    struct {
        TTIFFCompression member;
        uint16_t code;
        // Expected T4Options value, or -1 where the file must not carry tag 292.
        int64_t t4;  // -1: no such tag; each coding has only its own options tag
        // Fill order 2 stores the bits of each byte starting from the least significant; the cases
        // cover it for G4 and 2D G3.
        int fillOrder;
    } cases[] = {
        {tiffcCCITT1D, 2, -1, 1}, {tiffcG3Fax1D, 3, 0, 1},  {tiffcG3Fax2D, 3, 1, 1},
        {tiffcG4Fax, 4, -1, 1},   {tiffcG4Fax, 4, -1, 2},   {tiffcG3Fax2D, 3, 1, 2},
    };
    // Codes 2, 3 and 4 are the TIFF codes for modified Huffman, Group 3 and Group 4; one file is
    // reused for each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " fill order " + std::to_string(c.fillOrder));
        TIEBitmap b = Bilevel(203, 61);
        TIOParamsVals p;
        TiffRecord(p, 1, 1, tiffpWhiteIsZero, c.member);
        p.tiff.tiffFillOrder = c.fillOrder;
        const auto path = dir / "fax.tif";
        bool aborted = true;
        WriteTiffFile(path, b, p, &aborted);
        EXPECT_FALSE(aborted);
        const TLibtiffPage page = LibtiffRead(path);
        ExpectSamples(page, b, true);
        EXPECT_EQ(page.compression, c.code);
        EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(page.fillOrder, c.fillOrder);
        // Tag 292 is T4Options: 0 for 1D Group 3, 1 for 2D Group 3, absent for the others.
        EXPECT_EQ(TagValue(path, 292), c.t4);
        // Tag 293 is T6Options, written as 0 for Group 4 only.
        EXPECT_EQ(TagValue(path, 293), c.code == 4 ? 0 : -1);
        // The record keeps WhiteIsZero after the write, matching the photometric in the file.
        EXPECT_EQ(p.tiff.tiffPhotometric, tiffpWhiteIsZero);
    }
}

// Group 4 only codes one-bit data, so a colour page falls back to no compression and the record is
// changed to say so.
TEST(TiffWriter, AGroup4RecordWithAColourImageIsWrittenUncompressed) {
    TempDir dir;
    TIEBitmap b = NoisyRGB(20, 10, 3);
    TIOParamsVals p;
    TiffRecord(p, 8, 3, tiffpRGB, tiffcG4Fax);
    WriteTiffFile(dir / "g4rgb.tif", b, p);
    const TLibtiffPage page = LibtiffRead(dir / "g4rgb.tif");
    EXPECT_EQ(page.compression, COMPRESSION_NONE);
    EXPECT_EQ(page.photometric, PHOTOMETRIC_RGB);
    ExpectSamples(page, b, false);
    EXPECT_EQ(p.tiff.tiffCompression, tiffcUncompressed);
}

// 333 rows per strip leaves one row over after three strips, so a fourth strip of one row is
// needed and all 1000 rows are stored.
TEST(TiffWriter, StripCountThreeWithAThousandRowsGivesFourStripsOf333Rows) {
    TempDir dir;
    TIEBitmap b = GrayRamp(ie8g, 16, 1000);
    TIOParamsVals p;
    TiffRecord(p, 8, 1, tiffpBlackIsZero, tiffcPackBits);
    p.tiff.tiffStripCount = 3;
    WriteTiffFile(dir / "strips.tif", b, p);
    const TLibtiffPage page = LibtiffRead(dir / "strips.tif");
    EXPECT_EQ(page.rowsPerStrip, 333u);
    EXPECT_EQ(page.strips, 4u);
    ExpectSamples(page, b, false);
}

// Calls the strip shape routine directly; its second argument is fixed at 64 in every case.
TEST(TiffWriter, StripShapeCoversEveryRowWhenTheRowsDoNotDivide) {
    struct {
        int height, requested;
        uint16_t compression;
        int rows, strips;
    } cases[] = {
        {1000, 3, 1, 333, 4}, {11, 4, 1, 2, 6}, {10, 4, 5, 2, 5}, {5, 9, 1, 1, 5}, {100, 3, 32946, 100, 1},
        {100, 3, 7, 100, 1},
    };
    for (const auto& c : cases) {
        int rows = 0, strips = 0;
        // Results come back through the last two reference parameters.
        TIFFStripShape(c.height, 64, c.requested, TTIFFCompressionCode(c.compression), rows, strips);
        EXPECT_EQ(rows, c.rows) << c.height << "/" << c.requested;
        EXPECT_EQ(strips, c.strips) << c.height << "/" << c.requested;
    }
}

// The bitmap's colours are never premultiplied: alpha of its own is written
// as unassociated (2).
TEST(TiffWriter, APartlyTransparentAlphaIsAFourthSampleWithExtraSamplesTwo) {
    TempDir dir;
    // Each compression is checked with a four-sample page.
    for (TTIFFCompression c : {tiffcUncompressed, tiffcLZW, tiffcDeflate}) {
        TIEBitmap b = NoisyRGB(30, 12, 5);
        TIEBitmap* a = b.GetAlphaChannel();
        // Alpha is set row by row: row y holds y*20, so rows go from 0 to 220 and none is wholly
        // opaque.
        for (int y = 0; y < 12; ++y) std::memset(a->GetRow(y), y * 20, 30);
        TIOParamsVals p;
        TiffRecord(p, 8, 3, tiffpRGB, c);
        WriteTiffFile(dir / "alpha.tif", b, p);
        const TLibtiffPage page = LibtiffRead(dir / "alpha.tif");
        // Fatal here because the pixel checks below read the decoded rows.
        ASSERT_TRUE(page.opened);
        EXPECT_EQ(page.samples, 4);
        EXPECT_EQ(page.bits, 8);
        // Tag 258 (BitsPerSample) has a fourth value, for the alpha sample, and it is 8.
        EXPECT_EQ(TagValue(dir / "alpha.tif", 258, 3), 8);
        ASSERT_EQ(page.extraSamples, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 30; ++x) {
                // Four samples per pixel in the file against three in the bitmap.
                const uint8_t* px = page.Row(y) + 4 * x;
                const uint8_t* src = b.GetRow(y) + 3 * x;
                // The bitmap row is stored blue, green, red, while the file holds red first, so
                // bytes 0 and 2 swap.
                ASSERT_EQ(px[0], src[2]);
                ASSERT_EQ(px[2], src[0]);
                // The fourth sample is the alpha value set for the row.
                ASSERT_EQ(px[3], y * 20);
            }
        // The record now counts the alpha sample as well.
        EXPECT_EQ(p.samplesPerPixel, 4);
    }
    // A wholly opaque alpha channel adds nothing.
    TIEBitmap b = NoisyRGB(8, 8, 1);
    // Every alpha value 255: the page is written without an extra sample.
    b.GetAlphaChannel()->Fill(255);
    TIOParamsVals p;
    TiffRecord(p, 8, 3, tiffpRGB, tiffcUncompressed);
    WriteTiffFile(dir / "opaque.tif", b, p);
    EXPECT_EQ(LibtiffRead(dir / "opaque.tif").samples, 3);
}

// A page's extra sample goes back with the ExtraSamples value it was read
// with, beside gray, palette, RGB or CMYK colours, opaque or not.
TEST(TiffWriter, APageExtraSampleGoesBackWithItsOwnValue) {
    TempDir dir;
    struct Case {
        const char* name;
        TIEPixelFormat format;
        // Samples as the record was read, extra included: 2 for gray or palette, 4 for RGB, 5 for
        // CMYK.
        int samples;  // as read, the extra one included
        TTIFFPhotometric photometric;
        uint16_t extra;
        bool opaque;
    } cases[] = {
        {"gray unassociated", ie8g, 2, tiffpBlackIsZero, EXTRASAMPLE_UNASSALPHA, false},
        {"gray unspecified, opaque", ie8g, 2, tiffpBlackIsZero, EXTRASAMPLE_UNSPECIFIED, true},
        {"palette associated", ie8p, 2, tiffpRGBPalette, EXTRASAMPLE_ASSOCALPHA, false},
        {"RGB associated", ie24RGB, 4, tiffpRGB, EXTRASAMPLE_ASSOCALPHA, false},
        {"RGB unspecified, opaque", ie24RGB, 4, tiffpRGB, EXTRASAMPLE_UNSPECIFIED, true},
        {"CMYK unassociated", ieCMYK, 5, tiffpCMYK, EXTRASAMPLE_UNASSALPHA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEBitmap b(16, 6, c.format);
        for (int y = 0; y < 6; ++y)
            for (int64_t k = 0; k < b.RowLength(); ++k) b.GetRow(y)[k] = static_cast<uint8_t>(k * 13 + y * 5);
        if (c.format == ie8p)
            for (int i = 0; i < 256; ++i)
                b.SetPaletteEntry(i, TRGB{7, static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i)});
        TIEBitmap* a = b.GetAlphaChannel();
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 16; ++x) a->GetRow(y)[x] = c.opaque ? 255 : static_cast<uint8_t>(x * 16 + y);
        TIOParamsVals p;
        TiffRecord(p, 8, c.samples, c.photometric, tiffcLZW);
        // The ExtraSamples value as read from the page; the writer is expected to keep it rather
        // than substitute its own.
        p.tiff.tiffExtraSamples = {c.extra};
        WriteTiffFile(dir / "extra.tif", b, p);
        const TLibtiffPage page = LibtiffRead(dir / "extra.tif");
        ASSERT_TRUE(page.opened);
        ASSERT_EQ(page.samples, c.samples);
        EXPECT_EQ(page.extraSamples, std::vector<uint16_t>{c.extra});
        // The record's extra sample list is left as it was.
        EXPECT_EQ(p.tiff.tiffExtraSamples, std::vector<uint16_t>{c.extra});
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(page.Row(y)[c.samples * x + c.samples - 1], a->GetRow(y)[x]) << x << "," << y;
        // Two-sample pages also check the colour sample: gray directly, palette through the colour
        // map.
        if (c.samples == 2) {
            for (int x = 0; x < 16; ++x) {
                const uint8_t v = b.GetRow(1)[x];
                const uint8_t stored = page.Row(1)[2 * x];
                if (c.format == ie8g) ASSERT_EQ(stored, v);
                else ASSERT_EQ(page.colorMap[0][stored] >> 8, b.GetPaletteEntry(v).r);
            }
        }
    }
}

// A gray page bordered: a gray border keeps it gray, a coloured one makes
// it a palette page while the colours fit 256, RGB beyond, never fewer colours.
TEST(TiffWriter, GrayAndPalettePagesKeepEveryColourTheBorderBrings) {
    TempDir dir;
    struct {
        const char* name;
        TIEBitmap bitmap;
        int bits;
        TTIFFPhotometric photometric;
        TTIFFCompression compression;
        uint16_t wantPhotometric, wantBits, wantCompression;
    } cases[] = {
        {"grayborder", GrayRamp(ie24RGB, 40, 9), 8, tiffpBlackIsZero, tiffcLZW, PHOTOMETRIC_MINISBLACK, 8, 5},
        {"colourborder", FewColours(40, 9, 200), 8, tiffpBlackIsZero, tiffcLZW, PHOTOMETRIC_PALETTE, 8, 5},
        {"fourbits17", FewColours(40, 9, 17), 4, tiffpRGBPalette, tiffcPackBits, PHOTOMETRIC_PALETTE, 8, 32773},
        {"fourbits16", FewColours(40, 9, 16), 4, tiffpRGBPalette, tiffcPackBits, PHOTOMETRIC_PALETTE, 4, 32773},
        {"manycolours", NoisyRGB(40, 9, 2), 8, tiffpRGBPalette, tiffcDeflate, PHOTOMETRIC_RGB, 8, 32946},
        {"manyfax", NoisyRGB(40, 9, 2), 8, tiffpRGBPalette, tiffcG3Fax1D, PHOTOMETRIC_RGB, 8, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals p;
        // Every case is recorded as a one-sample page, gray or palette, whatever colours the
        // bitmap holds.
        TiffRecord(p, c.bits, 1, c.photometric, c.compression);
        const auto path = dir / (std::string(c.name) + ".tif");
        WriteTiffFile(path, c.bitmap, p);
        const TLibtiffPage page = LibtiffRead(path);
        ASSERT_TRUE(page.opened);
        EXPECT_EQ(page.photometric, c.wantPhotometric);
        EXPECT_EQ(page.bits, c.wantBits);
        EXPECT_EQ(page.compression, c.wantCompression);
        // Every pixel's colour, through the colour map where there is one.
        for (int y = 0; y < c.bitmap.Height(); ++y)
            for (int x = 0; x < c.bitmap.Width(); ++x) {
                const uint8_t* src = c.bitmap.GetRow(y) + 3 * x;
                uint8_t r, g, bl;
                if (page.photometric == PHOTOMETRIC_PALETTE) {
                    // With 4-bit indices two pixels share a byte, the even pixel in the high
                    // nibble; e.g. x=5 takes the low nibble of byte 2.
                    const int i = page.bits == 8 ? page.Row(y)[x] : (page.Row(y)[x / 2] >> (x % 2 ? 0 : 4)) & 15;
                    r = page.colorMap[0][i] >> 8, g = page.colorMap[1][i] >> 8, bl = page.colorMap[2][i] >> 8;
                } else if (page.photometric == PHOTOMETRIC_RGB) {
                    r = page.Row(y)[3 * x], g = page.Row(y)[3 * x + 1], bl = page.Row(y)[3 * x + 2];
                } else {
                    // Gray: one sample stands for all three channels.
                    r = g = bl = page.Row(y)[x];
                }
                // The source is stored blue, green, red, so its red is byte 2.
                ASSERT_EQ(r, src[2]) << x << "," << y;
                ASSERT_EQ(g, src[1]);
                ASSERT_EQ(bl, src[0]);
            }
    }
}

TEST(TiffWriter, ABilevelRecordWithTwoColoursWritesTheDarkerAsBlack) {
    TempDir dir;
    TIEBitmap b(19, 5, ie24RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 19; ++x) {
            uint8_t* p = b.GetRow(y) + 3 * x;
            const bool dark = (x + y) % 3 == 0;  // dark blue against yellow
            // Bytes are blue, green, red: dark pixels are 120, 0, 10 and light ones 0, 230, 240,
            // so a two-colour page must map the darker to black.
            p[0] = dark ? 120 : 0, p[1] = dark ? 0 : 230, p[2] = dark ? 10 : 240;
        }
    TIOParamsVals p;
    TiffRecord(p, 1, 1, tiffpWhiteIsZero, tiffcG4Fax);
    WriteTiffFile(dir / "two.tif", b, p);
    const TLibtiffPage page = LibtiffRead(dir / "two.tif");
    ASSERT_TRUE(page.opened);
    EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISWHITE);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 19; ++x) {
            // Bits are read most significant first: pixel x is bit 7 - x%8 of byte x/8.
            const bool black = (page.Row(y)[x / 8] >> (7 - x % 8)) & 1;  // WhiteIsZero: 1 is black
            ASSERT_EQ(black, (x + y) % 3 == 0) << x << "," << y;
        }
}

TEST(TiffWriter, SixteenBitWhiteIsZeroStaysWhiteIsZeroWithItsValues) {
    TempDir dir;
    TIEBitmap b = GrayRamp(ie16gray, 21, 7);
    TIOParamsVals p;
    TiffRecord(p, 16, 1, tiffpWhiteIsZero, tiffcDeflate);
    WriteTiffFile(dir / "w16.tif", b, p);
    const TLibtiffPage page = LibtiffRead(dir / "w16.tif");
    ASSERT_TRUE(page.opened);
    EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(page.bits, 16);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 21; ++x)
            ASSERT_EQ(IELoadLE16(page.Row(y) + 2 * x), 65535 - IELoadLE16(b.GetRow(y) + 2 * x));
}

TEST(TiffWriter, ThePagesPredictorIsKeptForGraySixteenBitAndDeflate) {
    TempDir dir;
    struct {
        TIEPixelFormat format;
        int bits, samples;
        TTIFFPhotometric photometric;
        TTIFFCompression compression;
        // Predictor read from the page and the predictor expected in the written file and the
        // record.
        int pagePredictor, want;
    } cases[] = {
        {ie8g, 8, 1, tiffpBlackIsZero, tiffcLZW, 2, 2},         {ie16gray, 16, 1, tiffpBlackIsZero, tiffcDeflate, 2, 2},
        {ieRGB48, 16, 3, tiffpRGB, tiffcLZW, 2, 2},             {ie24RGB, 8, 3, tiffpRGB, tiffcDeflate, 2, 2},
        {ie24RGB, 8, 3, tiffpRGB, tiffcDeflate, 1, 1},          {ie8g, 8, 1, tiffpBlackIsZero, tiffcPackBits, 2, 1},
        {ie8g, 8, 1, tiffpBlackIsZero, tiffcUncompressed, 2, 1},
    };
    // LZW or Deflate keep the page's predictor 2 for gray, 16-bit and RGB; PackBits and no
    // compression drop it to 1; a page read without it keeps 1.
    for (const auto& c : cases) {
        TIEBitmap b = Sample(c.format, 33, 9);
        TIOParamsVals p;
        TiffRecord(p, c.bits, c.samples, c.photometric, c.compression);
        p.tiff.tiffPredictor = c.pagePredictor;
        WriteTiffFile(dir / "pred.tif", b, p);
        const TLibtiffPage page = LibtiffRead(dir / "pred.tif");
        EXPECT_EQ(page.predictor, c.want) << IEPixelFormatName(c.format) << " " << int(c.compression);
        ExpectSamples(page, b, false);
        EXPECT_EQ(p.tiff.tiffPredictor, c.want);
    }
}

TEST(TiffWriter, TheResolutionGoesBackAsReadUntilTheProgramChangesIt) {
    TempDir dir;
    TIEBitmap b = GrayRamp(ie8g, 8, 8);
    TIOParamsVals p;
    TiffRecord(p, 8, 1, tiffpBlackIsZero, tiffcUncompressed);
    {
        // Resolution set inside a load scope counts as read from the file, so the writer can
        // repeat it exactly.
        TIOParamsVals::TLoadScope loading(p);
        p.SetXResolution(118.11 * 2.54);
        p.SetYResolution(118.11 * 2.54);
        // Present in centimetres (unit 3): 11811/100 and 23622/200 are both 118.11 per centimetre,
        // matching the values set above.
        p.resolutionAsRead.exif = {TIOBlockState::present, 3, {11811, 100}, {23622, 200}};
    }
    const auto path = dir / "res.tif";
    WriteTiffFile(path, b, p);
    EXPECT_EQ(TagValue(path, 296), 3);
    // TagValue packs a rational as denominator in the high 32 bits and numerator in the low 32, so
    // the fractions come back with their original terms.
    EXPECT_EQ(TagValue(path, 282), (uint64_t{100} << 32) | 11811);
    EXPECT_EQ(TagValue(path, 283), (uint64_t{200} << 32) | 23622);
    p.SetDpiX(600);
    p.SetDpiY(400);
    WriteTiffFile(path, b, p);
    // Once changed by the program, resolution is written in inches (unit 2) as whole numbers,
    // 600/1 and 400/1.
    EXPECT_EQ(TagValue(path, 296), 2);
    EXPECT_EQ(TagValue(path, 282), (uint64_t{1} << 32) | 600);
    EXPECT_EQ(TagValue(path, 283), (uint64_t{1} << 32) | 400);
}

// Three pages, the last put in front, each read by libtiff, in both
// layouts; an appended page takes the file's layout whatever its record says.
TEST(TiffWriter, AppendModeInsertsAPageThatLibtiffReads) {
    for (const bool bigTiff : {false, true}) {
        SCOPED_TRACE(bigTiff ? "BigTIFF" : "classic");
        TempDir dir;
        const auto path = dir / "pages.tif";
        TIEBitmap first = GrayRamp(ie8g, 10, 6), second = NoisyRGB(7, 5, 9), third = Bilevel(30, 4);
        TIOParamsVals p1, p2, p3;
        TiffRecord(p1, 8, 1, tiffpBlackIsZero, tiffcLZW);
        TiffRecord(p2, 8, 3, tiffpRGB, tiffcPackBits);
        TiffRecord(p3, 1, 1, tiffpWhiteIsZero, tiffcG4Fax);
        // The second record never sets BigTIFF; it must follow the file's own layout.
        p1.tiff.tiffBigTiff = p3.tiff.tiffBigTiff = bigTiff;
        p2.SetImageIndex(1);
        // Index 0 inserts the third page in front, so the file order becomes third, first, second.
        p3.SetImageIndex(0);  // before the others
        EXPECT_EQ(WriteTiffFile(path, first, p1), 1);
        bool aborted = true;
        // Append mode returns the page count after insertion: 2, then 3.
        EXPECT_EQ(WriteTiffFile(path, second, p2, &aborted, true), 2);
        EXPECT_FALSE(aborted);
        // The record reports the layout the page was actually written in.
        EXPECT_EQ(p2.tiff.tiffBigTiff, bigTiff);
        aborted = true;
        EXPECT_EQ(WriteTiffFile(path, third, p3, &aborted, true), 3);
        EXPECT_FALSE(aborted);
        const TLibtiffPage page0 = LibtiffRead(path, 0);
        EXPECT_EQ(page0.bigTiff, bigTiff);
        EXPECT_EQ(page0.directories, 3);
        ExpectSamples(page0, third, true);
        ExpectSamples(LibtiffRead(path, 1), first, false);
        ExpectSamples(LibtiffRead(path, 2), second, false);
    }
}

TEST(TiffWriter, AppendModeRefusesAStreamThatIsNoLittleEndianTiff) {
    TIEMemoryStream s;
    // An eight-byte header that is not little-endian; append mode must refuse it.
    s.Write("MM\0*\0\0\0\x08", 8);
    s.SetPosition(0);
    TIEBitmap b = GrayRamp(ie8g, 4, 4);
    TIOParamsVals p;
    bool abort = false;
    TProgressRec progress;
    progress.Aborting = &abort;
    TTIFFWriteOptions options;
    options.append = true;
    // Refusal returns 0, sets the abort flag and leaves the stream at its eight bytes.
    EXPECT_EQ(WriteTIFF(s, &b, options, progress, p), 0);
    EXPECT_TRUE(abort);
    EXPECT_EQ(s.Size(), 8);
}

TEST(TiffWriter, WithoutABitmapOnlyTheDescriptionIsWrittenBehindItsDirectory) {
    TempDir dir;
    TIOParamsVals p;
    p.tiff.tiffImageDescription = "a page described";
    p.SetDpiX(150);
    p.SetDpiY(150);
    TIEMemoryStream s;
    bool abort = false;
    TProgressRec progress;
    progress.Aborting = &abort;
    // A null bitmap writes a directory with tags and no image data, and still returns 1.
    EXPECT_EQ(WriteTIFF(s, nullptr, TTIFFWriteOptions{}, progress, p), 1);
    EXPECT_FALSE(abort);
    const auto path = dir / "tags.tif";
    WriteFileBytes(path, std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size())));
    // Bytes 4 to 7 hold the first directory's offset: 8 puts it right after the header, with the
    // description's text after it.
    EXPECT_EQ(IELoadLE32(s.Memory() + 4), 8u);  // the directory right after the header
    // Tag 282 (XResolution) as 150/1.
    EXPECT_EQ(TagValue(path, 282), (uint64_t{1} << 32) | 150);
    const auto tags = ExiftoolJson(path);
    EXPECT_EQ(tags.at("IFD0:ImageDescription"), "\"a page described\"");

    // With EXIF data the sub-directories land behind the directory too.
    TIOParamsVals e;
    e.exif.hasExif = true;
    e.exif.exifMake = "Scanner Co";
    e.exif.exifDateTimeOriginal = "2020:01:02 03:04:05";
    TIEMemoryStream t;
    // The same without a bitmap, now with EXIF fields; exiftool must find them in both the main
    // directory and the EXIF sub-directory.
    EXPECT_EQ(WriteTIFF(t, nullptr, TTIFFWriteOptions{}, progress, e), 1);
    WriteFileBytes(path, std::string(reinterpret_cast<const char*>(t.Memory()), static_cast<size_t>(t.Size())));
    const auto exif = ExiftoolJson(path);
    EXPECT_EQ(exif.at("IFD0:Make"), "\"Scanner Co\"");
    EXPECT_EQ(exif.at("ExifIFD:DateTimeOriginal"), "\"2020:01:02 03:04:05\"");
}

// A stream that grows its position a million times faster than it takes
// bytes: data that would pass 4 GiB without writing gigabytes.
class TInflatingSink : public TStream {
public:
    // Position and the largest position reached; reads return nothing.
    int64_t pos = 0, size = 0;
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t n) override {
        // Each written byte moves the position a million: the 10,000 bytes of a 100 x 100 gray
        // page reach 10^10, beyond 4 GiB.
        pos += n * 1000000;
        size = std::max(size, pos);
        return n;
    }
    int64_t Seek(int64_t o, TSeekOrigin origin) override {
        // Supports seeking from the start, from the current position and from the end (size).
        pos = origin == soBeginning ? o : origin == soCurrent ? pos + o : size + o;
        return pos;
    }
};

TEST(TiffWriter, FailedWritesAndOutputsPast4GiBSetTheAbortFlag) {
    // Each byte limit, 0 included, is expected to set the abort flag.
    for (int64_t limit : {0, 7, 8, 100, 1000}) {
        TMemorySink sink;
        sink.limit = limit;
        TIEBitmap b = NoisyRGB(40, 40, 1);
        TIOParamsVals p;
        TiffRecord(p, 8, 3, tiffpRGB, tiffcLZW);
        bool abort = false;
        TProgressRec progress;
        progress.Aborting = &abort;
        WriteTIFF(sink, &b, TTIFFWriteOptions{}, progress, p);
        EXPECT_TRUE(abort) << limit;
        // The header keeps its placeholder: nothing takes the rest for a TIFF.
        if (sink.bytes.size() >= 2) {
            // A file cut short must not begin with "II", so no reader takes the partial output for
            // a little-endian TIFF.
            EXPECT_NE(sink.bytes.substr(0, 2), "II");
        }
    }
    TInflatingSink huge;
    TIEBitmap b = GrayRamp(ie8g, 100, 100);
    TIOParamsVals p;
    TiffRecord(p, 8, 1, tiffpBlackIsZero, tiffcUncompressed);
    bool abort = false;
    TProgressRec progress;
    progress.Aborting = &abort;
    // The offsets would pass 4 GiB in a classic file, and the writer must abort rather than write
    // them.
    WriteTIFF(huge, &b, TTIFFWriteOptions{}, progress, p);
    EXPECT_TRUE(abort);
}
