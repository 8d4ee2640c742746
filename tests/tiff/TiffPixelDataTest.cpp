// The pixel loop against libtiff: pages of every compression and layout,
// written by libtiff, decoded by ReadTIFFPixels into their native pixel
// format and compared with libtiff's own samples; damaged and unusable
// pages; hostile values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <tiffio.h>

#include "tests/tiff/TiffPixelFixture.h"
#include "codecs/tiff/TIFFPixelData.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "tests/support/TempDir.h"

namespace quillet::test {
namespace {

// Pairs a layout with its case name; the instantiations' name lambdas turn that name into the
// gtest parameter name, so each name must be unique and use only letters, digits and underscores.
struct TLayoutCase {
    const char* name;
    TPixelLayout layout;
};

// Returns TPixelLayout's defaults unchanged; every builder below starts from these and overrides
// only the fields it sets.
TPixelLayout Gray8() { return {}; }
// Each builder takes a layout by value and returns a changed copy, so they nest:
// With(Strips(Gray8(), 4), 5, 2) is a page in 4-row strips with compression 5 (LZW) and predictor
// 2. Predictor 1 is TIFF's value for no prediction.
TPixelLayout With(TPixelLayout l, int compression, int predictor = 1) {
    l.compression = compression;
    l.predictor = predictor;
    return l;
}
// Three samples with photometric 2, TIFF's RGB; the sample size stays at the default.
TPixelLayout Rgb8() {
    TPixelLayout l;
    l.samples = 3;
    l.photometric = 2;
    return l;
}
TPixelLayout Gray16() {
    TPixelLayout l;
    l.bits = 16;
    return l;
}
TPixelLayout Rgb16() {
    TPixelLayout l = Rgb8();
    l.bits = 16;
    return l;
}
// Sets its own size and photometric 0 (WhiteIsZero), so a case that needs BlackIsZero changes
// photometric afterwards. t4 becomes the T4Options value; the g3_2d cases pass 1 to ask for
// two-dimensional coding.
TPixelLayout Bilevel(int compression, uint32_t t4 = 0) {
    TPixelLayout l;
    l.width = 203;  // not a whole number of bytes
    l.height = 41;
    // At one bit per pixel a 203-pixel row is 25 whole bytes plus 3 bits, so every row ends in a
    // padded partial byte the decoder has to skip.
    l.bits = 1;
    l.photometric = 0;
    l.compression = compression;
    l.t4Options = t4;
    return l;
}
TPixelLayout BigEndian(TPixelLayout l) {
    l.bigEndian = true;
    return l;
}
// FillOrder 2 stores the bits of each byte least significant first; the table applies it to raw,
// LZW, Deflate, PackBits and fax pages so bit reversal is tested ahead of each decoder.
TPixelLayout FillOrder2(TPixelLayout l) {
    l.fillOrder = 2;
    return l;
}
TPixelLayout Strips(TPixelLayout l, int rows) {
    l.rowsPerStrip = rows;
    return l;
}
// Overwrites width and height, so cases needing another width (the bilevel tile cases) set it
// after calling Tiles. With 16x16 tiles, 50x37 gives 4 columns and 3 rows of tiles: the last
// column holds 2 pixels of 16, the last row 5 rows of 16.
TPixelLayout Tiles(TPixelLayout l, int w, int h) {
    l.width = 50;  // edge tiles on the right and at the bottom
    l.height = 37;
    l.tileWidth = w;
    l.tileLength = h;
    return l;
}
// PlanarConfiguration 2: each sample is stored in its own strips or tiles, plane after plane, and
// the reader has to interleave them.
TPixelLayout Planes(TPixelLayout l) {
    l.planar = 2;
    return l;
}

// One page per compression and layout mix. RandomBytesAndTablesNeverCrash reuses this table and
// uses the names as file names too.
const TLayoutCase kLayouts[] = {
    {"none_gray8", Gray8()},
    {"none_rgb8_strips", Strips(Rgb8(), 7)},
    {"none_gray16_bigendian", BigEndian(Gray16())},
    {"none_rgb16_bigendian", BigEndian(Rgb16())},
    {"none_bilevel_blackiszero", [] { auto l = Bilevel(1); l.photometric = 1; return l; }()},
    {"none_bilevel_fillorder2", FillOrder2(Bilevel(1))},
    {"lzw_gray8", With(Gray8(), 5)},
    {"lzw_predictor_gray8", With(Strips(Gray8(), 4), 5, 2)},
    {"lzw_predictor_rgb8", With(Rgb8(), 5, 2)},
    {"lzw_predictor_gray16_bigendian", BigEndian(With(Gray16(), 5, 2))},
    {"lzw_predictor_rgb16", With(Rgb16(), 5, 2)},
    {"lzw_fillorder2", FillOrder2(With(Gray8(), 5))},
    {"packbits_gray8", With(Strips(Gray8(), 3), 32773)},
    {"packbits_bilevel_fillorder2", FillOrder2(Bilevel(32773))},
    {"adobe_deflate_rgb8", With(Rgb8(), 8)},
    {"deflate_predictor_gray16", With(Strips(Gray16(), 9), 32946, 2)},
    {"deflate_fillorder2", FillOrder2(With(Rgb8(), 8))},
    {"ccitt_rle", Bilevel(2)},
    {"g3_1d", Strips(Bilevel(3), 16)},
    {"g3_2d", Bilevel(3, 1)},
    {"g3_2d_fillorder2", FillOrder2(Bilevel(3, 1))},
    {"g4", Strips(Bilevel(4), 10)},
    {"g4_fillorder2", FillOrder2(Bilevel(4))},
    {"g4_one_row_strips", Strips(Bilevel(4), 1)},
    {"many_strips_lzw", With(Strips(Rgb8(), 1), 5)},
    {"tiles_gray8", Tiles(Gray8(), 16, 16)},
    {"tiles_lzw_predictor_rgb8", Tiles(With(Rgb8(), 5, 2), 32, 16)},
    {"tiles_deflate_gray16_bigendian", BigEndian(Tiles(With(Gray16(), 8), 16, 32))},
    {"tiles_packbits_bilevel", [] { auto l = Tiles(Bilevel(32773), 16, 16); l.width = 203; return l; }()},
    {"tiles_g4", [] { auto l = Tiles(Bilevel(4), 32, 16); l.width = 203; return l; }()},
    {"planes_rgb8", Planes(Strips(Rgb8(), 8))},
    {"planes_rgb8_lzw_predictor", Planes(With(Strips(Rgb8(), 5), 5, 2))},
    {"planes_tiles_rgb8", Planes(Tiles(Rgb8(), 16, 16))},
    {"planes_tiles_packbits_rgb8", Planes(Tiles(With(Rgb8(), 32773), 32, 16))},
    {"planes_tiles_deflate_predictor_rgb16", Planes(Tiles(With(Rgb16(), 32946, 2), 16, 32))},
    {"planes_tiles_lzw_gray8", Planes(Tiles(With(Gray8(), 5), 16, 16))},
};

class PixelLayoutTest : public ::testing::TestWithParam<TLayoutCase> {};

// The reader gets only the file bytes and libtiff's tag values, and libtiff's own decoded rows are
// the reference. Every row must equal the native-format row ExpectedNativeRow builds from them.
TEST_P(PixelLayoutTest, DecodesWhatLibtiffDecodes) {
    TempDir dir;
    const auto path = dir / "page.tif";
    WriteLayoutTiff(path, GetParam().layout);
    const TTIFFImageValues v = LibtiffValues(path);
    const std::vector<uint8_t> rows = LibtiffImageRows(path);
    const TPixelRun run = RunPixels(ReadFileBytes(path), v);
    // reason can be null, so it is printed only when set.
    ASSERT_EQ(run.result.status, TStripStatus::whole) << (run.result.reason ? run.result.reason : "");
    // count is the number of rows delivered; a whole page must report every row.
    EXPECT_EQ(run.result.count, v.height);
    EXPECT_FALSE(run.aborted);
    for (int y = 0; y < v.height; ++y)
        ASSERT_TRUE(RowMatches(run.bitmap, y, ExpectedNativeRow(rows, v, y), v.width)) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Layouts, PixelLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PixelTiles, TileIndexDecodesOneTileAtTheTopLeft) {
    TempDir dir;
    const auto path = dir / "tiles.tif";
    WriteLayoutTiff(path, Tiles(With(Rgb8(), 5), 16, 16));
    // 50x37 in 16x16 tiles gives 12 tiles, 4 per row: 0 is the top-left, 4 starts the second row,
    // 11 is the bottom-right tile with only 2x5 pixels of page data.
    for (int index : {0, 4, 11}) {  // 4 x 3 tiles: a middle one and the bottom-right edge tile
        TTIFFImageValues v = LibtiffValues(path);
        // With a tile index set and the size cut to one tile, the bitmap holds just that tile,
        // padding included; LibtiffImageRows(path, index) returns the same full 16x16 tile, so the
        // padding is compared too.
        v.tileIndex = index;
        v.width = v.tileWidth;
        v.height = v.tileLength;
        const std::vector<uint8_t> tile = LibtiffImageRows(path, index);
        const TPixelRun run = RunPixels(ReadFileBytes(path), v);
        ASSERT_TRUE(run.result.Whole()) << index;
        for (int y = 0; y < 16; ++y)
            ASSERT_TRUE(RowMatches(run.bitmap, y, ExpectedNativeRow(tile, v, y), 16)) << index << " row " << y;
    }
}

// The fourth sample of an RGBA page goes to the mask, from strips and from
// tiles (edge tiles cut), chunky or in separate planes.
TEST(PixelAlpha, FourthSampleGoesToTheMask) {
    TempDir dir;
    TPixelLayout rgba = Rgb8();
    rgba.samples = 4;
    // Chunky strips with LZW and predictor, chunky Deflate tiles, and both again in separate
    // planes; every case writes over the same file path.
    for (const TPixelLayout& l : {With(Strips(rgba, 7), 5, 2), Tiles(With(rgba, 8), 16, 16),
                                  Planes(With(Strips(rgba, 7), 5, 2)), Planes(Tiles(With(rgba, 8), 16, 16))}) {
        SCOPED_TRACE(l.planar == 2 ? "separate planes" : "chunky");
        SCOPED_TRACE(l.tileWidth > 0 ? "tiles" : "strips");
        const auto path = dir / "rgba.tif";
        WriteLayoutTiff(path, l);
        const TTIFFImageValues v = LibtiffValues(path);
        std::vector<uint8_t> rows = LibtiffImageRows(path);
        // Example for a 2-pixel page: planes R0 R1 G0 G1 B0 B1 A0 A1 become R0 G0 B0 A0 R1 G1 B1
        // A1, taking sample c of pixel i from rows[c * pixels + i].
        if (l.planar == 2) {  // libtiff gives the planes one after the other
            std::vector<uint8_t> chunky(rows.size());
            const size_t pixels = size_t(v.width) * v.height;
            for (size_t i = 0; i < pixels; ++i)
                for (size_t c = 0; c < 4; ++c) chunky[4 * i + c] = rows[c * pixels + i];
            rows = chunky;
        }
        // With the third argument set, the run must give a mask, checked before it is read below.
        const TPixelRun run = RunPixels(ReadFileBytes(path), v, true);
        ASSERT_TRUE(run.result.Whole());
        ASSERT_TRUE(run.mask);
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) {
                const uint8_t* s = rows.data() + (size_t(y) * v.width + x) * 4;
                // The bitmap stores blue, green, red, so d[0] is compared with s[2] and d[2] with
                // s[0], while alpha s[3] must land in the mask.
                const uint8_t* d = run.bitmap.GetRow(y) + 3 * x;
                ASSERT_EQ(run.mask->GetRow(y)[x], s[3]) << x << "," << y;
                ASSERT_TRUE(d[0] == s[2] && d[1] == s[1] && d[2] == s[0]) << x << "," << y;
            }
    }
}

// A page in separate planes whose last plane lacks its last tile is
// damaged, its rows above that tile decoded.
TEST(PixelTiles, SeparatePlanesWithATileMissingAreDamaged) {
    TempDir dir;
    const auto path = dir / "tiles.tif";
    WriteLayoutTiff(path, Planes(Tiles(Rgb8(), 16, 16)));
    TTIFFImageValues v = LibtiffValues(path);
    const std::vector<uint8_t> rows = LibtiffImageRows(path);
    // Separate-plane tiles are listed plane by plane, so the last entry of each list is the
    // bottom-right tile of the third plane; the other planes stay complete.
    v.tileOffsets.pop_back();
    v.tileByteCounts.pop_back();
    const TPixelRun run = RunPixels(ReadFileBytes(path), v);
    EXPECT_EQ(run.result.status, TStripStatus::damaged);
    // 37 rows in 16-row tiles: the missing tile sits in the third tile row, which starts at row
    // 32.
    EXPECT_EQ(run.result.count, 32);  // two of the three rows of tiles
    for (int y = 0; y < 32; ++y)
        ASSERT_TRUE(RowMatches(run.bitmap, y, ExpectedNativeRow(rows, v, y), v.width)) << "row " << y;
}

// Separate planes written with their strips in the file in another order
// than their numbers, without byte counts: each plane's strip ends where the
// next strip in the file starts.
TEST(PixelPlanes, StripsWithoutByteCountsOutOfOrder) {
    TempDir dir;
    const auto path = dir / "planes.tif";
    WriteLayoutTiff(path, Planes(With(Strips(Rgb8(), 10), 5)));
    TTIFFImageValues v = LibtiffValues(path);
    const std::vector<uint8_t> rows = LibtiffImageRows(path);
    std::string bytes = ReadFileBytes(path);
    // Move plane 0's strips behind the end of the file.
    const size_t perPlane = v.stripOffsets.size() / 3;
    for (size_t s = 0; s < perPlane; ++s) {
        const std::string strip = bytes.substr(size_t(v.stripOffsets[s]), size_t(v.stripByteCounts[s]));
        // The copies sit after every other plane's data, so ordering strips by file position
        // differs from ordering them by number; with no counts, each strip's end must come from
        // the next offset in file order.
        v.stripOffsets[s] = bytes.size();
        bytes += strip;
        // The reader must also accept these extra bytes after a strip's compressed data, since the
        // run is expected whole.
        bytes += std::string(7, '\x80');  // a gap no byte count tells about
    }
    v.stripByteCounts.clear();
    const TPixelRun run = RunPixels(bytes, v);
    ASSERT_TRUE(run.result.Whole()) << (run.result.reason ? run.result.reason : "");
    for (int y = 0; y < v.height; ++y) ASSERT_TRUE(RowMatches(run.bitmap, y, ExpectedNativeRow(rows, v, y), v.width));
}

// Without byte counts each LZW strip is bounded by where the next strip starts in the file.
TEST(PixelStrips, ChunkyStripsWithoutByteCounts) {
    TempDir dir;
    const auto path = dir / "lzw.tif";
    WriteLayoutTiff(path, With(Strips(Gray8(), 6), 5));
    TTIFFImageValues v = LibtiffValues(path);
    v.stripByteCounts.clear();
    const std::vector<uint8_t> rows = LibtiffImageRows(path);
    const TPixelRun run = RunPixels(ReadFileBytes(path), v);
    ASSERT_TRUE(run.result.Whole());
    for (int y = 0; y < v.height; ++y) ASSERT_TRUE(RowMatches(run.bitmap, y, ExpectedNativeRow(rows, v, y), v.width));
}

// A count of 1 is far short of 10 uncompressed rows, yet the run must be whole: the rows are read
// by their known size from the file.
TEST(PixelStrips, UncompressedStripWithTooSmallByteCountIsReadForItsRows) {
    TempDir dir;
    const auto path = dir / "raw.tif";
    WriteLayoutTiff(path, Strips(Gray8(), 10));
    TTIFFImageValues v = LibtiffValues(path);
    for (auto& c : v.stripByteCounts) c = 1;
    const std::vector<uint8_t> rows = LibtiffImageRows(path);
    const TPixelRun run = RunPixels(ReadFileBytes(path), v);
    ASSERT_TRUE(run.result.Whole());
    for (int y = 0; y < v.height; ++y) ASSERT_TRUE(RowMatches(run.bitmap, y, ExpectedNativeRow(rows, v, y), v.width));
}

// Compressions the reader has no decoder for give unusable rather than damaged, for each of the
// three codes.
TEST(PixelStrips, UnknownCompressionIsUnusable) {
    TempDir dir;
    const auto path = dir / "page.tif";
    WriteLayoutTiff(path, Gray8());
    TTIFFImageValues v = LibtiffValues(path);
    for (uint16_t c : {9, 34712, 65535}) {
        v.compression = TTIFFCompressionCode(c);
        EXPECT_EQ(RunPixels(ReadFileBytes(path), v).result.status, TStripStatus::unusable) << c;
    }
}

TEST(PixelStrips, PredictorOfUnhandledSampleSizeIsUnusable) {
    TempDir dir;
    const auto path = dir / "page.tif";
    WriteLayoutTiff(path, With(Gray8(), 5));
    TTIFFImageValues v = LibtiffValues(path);
    // An 8-bit integer page with predictor 3 must be refused.
    v.predictor = 3;  // floating point differencing
    EXPECT_EQ(RunPixels(ReadFileBytes(path), v).result.status, TStripStatus::unusable);
}

// ---- damage: the page is damaged, the rows decoded before the damage stay ----

struct TDamageCase {
    // breakPage changes the bytes or the block tables in place and returns how many leading rows
    // must still match libtiff.
    const char* name;
    TPixelLayout layout;
    // Breaks the page; gives the first row that may be lost.
    int (*breakPage)(std::string& bytes, TTIFFImageValues& v);
};

// (height - 1) / rowsPerStrip * rowsPerStrip is the first row of the last strip: for the 41-row
// fax page in 16-row strips, 40 / 16 * 16 = 32.
int CutLastStripInHalf(std::string&, TTIFFImageValues& v) {
    v.stripByteCounts.back() /= 2;
    return int((v.height - 1) / v.rowsPerStrip * v.rowsPerStrip);
}
// Rows covered by the offsets that remain: a 41-row page in 10-row strips has 5 strips, 4 remain,
// so 40 rows.
int DropLastStrip(std::string&, TTIFFImageValues& v) {
    v.stripOffsets.pop_back();
    return int(v.stripOffsets.size() * v.rowsPerStrip);
}
// Only the first strip's rows are certain to decode once strip 1 points 100 bytes past the end.
int SecondStripPastTheEnd(std::string& bytes, TTIFFImageValues& v) {
    v.stripOffsets[1] = bytes.size() + 100;
    return int(v.rowsPerStrip);
}
int LastCountPastTheEnd(std::string&, TTIFFImageValues& v) {
    v.stripByteCounts.back() = uint64_t(1) << 40;
    return int(v.height);  // the data itself is whole
}
// Cuts the file in the middle of the last strip's data, so the first row that may be lost matches
// CutLastStripInHalf.
int FileCutInLastStrip(std::string& bytes, TTIFFImageValues& v) {
    bytes.resize(size_t(v.stripOffsets.back() + v.stripByteCounts.back() / 2));
    return int((v.height - 1) / v.rowsPerStrip * v.rowsPerStrip);
}
int CutLastTile(std::string&, TTIFFImageValues& v) {
    v.tileByteCounts.back() /= 3;
    // Rows in the last tile row are height % tileLength, or a full tile when it divides evenly:
    // for 37 rows in 16-row tiles, 37 - 5 = 32.
    return int(v.height - (v.height % v.tileLength ? v.height % v.tileLength : v.tileLength));
}
int DropTiles(std::string&, TTIFFImageValues& v) {
    // Keeps whole rows of tiles, about half of them rounded down, with 16-pixel tiles assumed:
    // 50x37 has 4 tiles per row and 12 in all, 12 / 2 / 4 * 4 = 4 tiles, one tile row, so 16 rows
    // kept.
    v.tileOffsets.resize(v.tileOffsets.size() / 2 / ((v.width + 15) / 16) * ((v.width + 15) / 16));
    return int(v.tileOffsets.size() / ((v.width + 15) / 16) * v.tileLength);
}

const TDamageCase kDamage[] = {
    {"inflated_strip_short", With(Strips(Gray8(), 10), 8), CutLastStripInHalf},
    {"lzw_ends_mid_row", With(Strips(Rgb8(), 10), 5), CutLastStripInHalf},
    {"fax_runs_out", Strips(Bilevel(4), 16), CutLastStripInHalf},
    {"g3_runs_out", Strips(Bilevel(3, 1), 16), CutLastStripInHalf},
    {"packbits_short", With(Strips(Gray8(), 10), 32773), CutLastStripInHalf},
    {"strip_offsets_short", With(Strips(Gray8(), 10), 5), DropLastStrip},
    {"strip_offset_past_end", Strips(Gray8(), 10), SecondStripPastTheEnd},
    {"byte_count_past_end", With(Strips(Gray8(), 10), 5), LastCountPastTheEnd},
    {"uncompressed_file_cut", Strips(Gray8(), 10), FileCutInLastStrip},
    {"planes_strip_short", Planes(With(Strips(Rgb8(), 10), 5)), CutLastStripInHalf},
    {"tile_short", Tiles(With(Gray8(), 5), 16, 16), CutLastTile},
    {"tiles_missing", Tiles(Gray8(), 16, 16), DropTiles},
};

class PixelDamageTest : public ::testing::TestWithParam<TDamageCase> {};

// The damaged page must keep its first kept rows exactly as libtiff decodes them.
TEST_P(PixelDamageTest, DamagedKeepingTheRowsDecoded) {
    TempDir dir;
    const auto path = dir / "page.tif";
    WriteLayoutTiff(path, GetParam().layout);
    TTIFFImageValues v = LibtiffValues(path);
    const std::vector<uint8_t> rows = LibtiffImageRows(path);
    std::string bytes = ReadFileBytes(path);
    const int kept = GetParam().breakPage(bytes, v);
    const TPixelRun run = RunPixels(bytes, v);
    EXPECT_EQ(run.result.status, TStripStatus::damaged);
    ASSERT_NE(run.result.reason, nullptr);
    // For strip cases at least kept rows are reported; tiled cases only require a count that is
    // not negative.
    EXPECT_GE(run.result.count, GetParam().layout.tileWidth > 0 ? 0 : kept);
    // Fewer rows than the page has, except for LastCountPastTheEnd, which may report every row.
    EXPECT_LT(run.result.count, v.height + (GetParam().breakPage == LastCountPastTheEnd ? 1 : 0));
    for (int y = 0; y < kept; ++y)
        ASSERT_TRUE(RowMatches(run.bitmap, y, ExpectedNativeRow(rows, v, y), v.width)) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Damage, PixelDamageTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- hostile values and bytes never crash nor allocate without bound ----

TEST(PixelHostile, HugeValuesAreRefusedOrDamaged) {
    TempDir dir;
    const auto path = dir / "page.tif";
    WriteLayoutTiff(path, With(Strips(Gray8(), 10), 5));
    const TTIFFImageValues base = LibtiffValues(path);
    const std::string bytes = ReadFileBytes(path);
    // Each change starts from a fresh copy of base, so one mutation never leaks into the next.
    auto run = [&](auto change) {
        TTIFFImageValues v = base;
        change(v);
        return RunPixels(bytes, v).result.status;
    };
    EXPECT_NE(run([](auto& v) { v.stripOffsets.assign(3, ~uint64_t(0)); }), TStripStatus::whole);
    EXPECT_NE(run([](auto& v) { v.stripByteCounts.assign(3, ~uint64_t(0)); }), TStripStatus::whole);
    // 65535 samples in separate planes would need that many planes of strips.
    EXPECT_NE(run([](auto& v) { v.samplesPerPixel = 65535; v.planarConfig = 2; }), TStripStatus::whole);
    // Setting tileOffsets makes the page tiled, with tiles of 2^40 by 2^40 pixels whose buffers
    // must not be allocated.
    EXPECT_NE(run([](auto& v) { v.tileWidth = 1LL << 40; v.tileLength = 1LL << 40; v.tileOffsets = v.stripOffsets; }),
              TStripStatus::whole);
    // 1x1 tiles need one tile per pixel, but only the strips' few offsets are given.
    EXPECT_NE(run([](auto& v) { v.tileWidth = 1; v.tileLength = 1; v.tileOffsets = v.stripOffsets; }),
              TStripStatus::whole);
    EXPECT_NE(run([](auto& v) { v.stripOffsets.clear(); }), TStripStatus::whole);
}

// ---- JPEG-compressed strips and tiles ----

int MaxDifference(const TIEBitmap& b, const std::vector<uint8_t>& rows, const TTIFFImageValues& v) {
    // Largest absolute difference of any byte between the decoded bitmap and the native rows
    // derived from libtiff's decoding, over the whole page.
    int worst = 0;
    for (int y = 0; y < v.height; ++y) {
        const std::vector<uint8_t> e = ExpectedNativeRow(rows, v, y);
        const uint8_t* r = b.GetRow(y);
        for (size_t i = 0; i < e.size(); ++i) worst = std::max(worst, std::abs(int(r[i]) - int(e[i])));
    }
    return worst;
}

// Compression 7 is TIFF's new-style JPEG; the fixed 48x40 size is a whole number of 8x8 blocks
// each way. colorMode -1 is the default that callers may override.
TPixelLayout Jpeg(TPixelLayout l, int colorMode = -1) {
    l.compression = 7;
    l.jpegColorMode = colorMode;
    l.width = 48;
    l.height = 40;
    return l;
}

// gray_tiles sets tiles by hand on a 50x37 page, so its right and bottom tiles are partial.
const TLayoutCase kJpegLayouts[] = {
    {"gray_strips", Strips(Jpeg(Gray8()), 16)},
    {"gray_one_strip", Jpeg(Gray8())},
    {"rgb_strips", Strips(Jpeg(Rgb8()), 8)},
    {"ycbcr_strips", [] { auto l = Strips(Jpeg(Rgb8(), 1), 16); l.photometric = 6; return l; }()},
    {"gray_tiles", [] { auto l = Jpeg(Gray8()); l.tileWidth = 16; l.tileLength = 16; l.width = 50; l.height = 37; return l; }()},
};

class PixelJpegTest : public ::testing::TestWithParam<TLayoutCase> {};

// BindJpegReader comes first in every JPEG test; gray pages must match libtiff exactly, the others
// within 3 per byte.
TEST_P(PixelJpegTest, MatchesLibtiff) {
    BindJpegReader();
    TempDir dir;
    const auto path = dir / "jpeg.tif";
    WriteLayoutTiff(path, GetParam().layout);
    const TTIFFImageValues v = LibtiffValues(path);
    // The written pages must carry shared JPEG tables the reader has to apply to each strip or
    // tile.
    ASSERT_FALSE(v.jpegTables.empty());
    const std::vector<uint8_t> rows = LibtiffImageRows(path);
    const TPixelRun run = RunPixels(ReadFileBytes(path), v);
    ASSERT_TRUE(run.result.Whole()) << (run.result.reason ? run.result.reason : "");
    EXPECT_EQ(run.result.count, v.height);
    EXPECT_LE(MaxDifference(run.bitmap, rows, v), GetParam().layout.photometric == 1 ? 0 : 3);
}

// Random bytes in the data and random block tables, in every layout above.
TEST(PixelHostile, RandomBytesAndTablesNeverCrash) {
    BindJpegReader();
    TempDir dir;
    // A fixed seed makes every round repeat the same damage from run to run.
    std::mt19937 rng(7);
    std::vector<TLayoutCase> all(std::begin(kLayouts), std::end(kLayouts));
    all.insert(all.end(), std::begin(kJpegLayouts), std::end(kJpegLayouts));
    for (const TLayoutCase& c : all) {
        const auto path = dir / (std::string(c.name) + ".tif");
        WriteLayoutTiff(path, c.layout);
        const TTIFFImageValues clean = LibtiffValues(path);
        const std::string cleanBytes = ReadFileBytes(path);
        for (int round = 0; round < 20; ++round) {
            std::string bytes = cleanBytes;
            TTIFFImageValues v = clean;
            // Each round overwrites 1 to 40 random bytes; every fifth round also truncates the
            // file, and by round number a count or an offset is randomised, the counts dropped, or
            // rowsPerStrip set from 1 to the height.
            const int flips = 1 + int(rng() % 40);
            for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = char(rng());
            if (round % 5 == 4) bytes.resize(rng() % bytes.size());
            // Damages whichever block tables the page really uses, tiles or strips.
            auto& offsets = v.Tiled() ? v.tileOffsets : v.stripOffsets;
            auto& counts = v.Tiled() ? v.tileByteCounts : v.stripByteCounts;
            if (round % 4 == 1 && !counts.empty()) counts[rng() % counts.size()] = rng() % (2 * bytes.size());
            if (round % 4 == 2 && !offsets.empty()) offsets[rng() % offsets.size()] = rng() % (bytes.size() + 10);
            if (round % 7 == 3) counts.clear();
            if (round % 9 == 5) v.rowsPerStrip = 1 + int64_t(rng() % uint32_t(v.height));
            (void)RunPixels(bytes, v);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, PixelJpegTest, ::testing::ValuesIn(kJpegLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PixelJpeg, DamagedStripMarksThePageAndKeepsTheOthers) {
    BindJpegReader();
    TempDir dir;
    const auto path = dir / "jpeg.tif";
    WriteLayoutTiff(path, Strips(Jpeg(Gray8()), 16));
    TTIFFImageValues v = LibtiffValues(path);
    const std::vector<uint8_t> rows = LibtiffImageRows(path);
    std::string bytes = ReadFileBytes(path);
    // 40 rows in 16-row strips make 3 strips of 16, 16 and 8 rows, so the first 32 rows must still
    // match.
    v.stripByteCounts.back() /= 2;  // the last strip's entropy data cut
    TIOParamsVals params;
    const TPixelRun run = RunPixels(bytes, v);
    EXPECT_EQ(run.result.status, TStripStatus::damaged);
    EXPECT_FALSE(run.aborted);
    for (int y = 0; y < 32; ++y) ASSERT_TRUE(RowMatches(run.bitmap, y, ExpectedNativeRow(rows, v, y), v.width));
    // A strip of garbage damages the page too.
    v = LibtiffValues(path);
    for (uint64_t i = 0; i < v.stripByteCounts[1]; ++i) bytes[size_t(v.stripOffsets[1] + i)] = char(i * 37);
    EXPECT_EQ(RunPixels(bytes, v).result.status, TStripStatus::damaged);
}

}  // namespace
}  // namespace quillet::test

namespace quillet::test {
namespace {

// ---- old-style JPEG ----

TTIFFImageValues OldJpegValues() {
    // Set by hand for the test file: one strip of all 870 rows at offset 768, where the JPEG
    // interchange stream also starts.
    TTIFFImageValues v;  // as the directory of the Kofax file gives them
    v.width = 4160;
    v.height = 870;
    v.bitsPerSample = 8;
    v.samplesPerPixel = 3;
    v.compression = TTIFFCompressionCode::oldJpeg;
    v.photometric = TTIFFPhotometricCode::yCbCr;
    v.rowsPerStrip = 870;
    v.stripOffsets = {768};
    v.stripByteCounts = {212992};
    v.jpegInterchangeFormat = 768;
    return v;
}

struct TOldJpegRun {
    TStripResult result;
    TIEBitmap bitmap;
    bool aborted = false;
};

// bytes must outlive the call, as the memory stream reads them in place; run.aborted is wired into
// the progress record so tests can see whether it was set.
TOldJpegRun RunOldJpeg(const std::string& bytes, const TTIFFImageValues& v) {
    TOldJpegRun run;
    TIEMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    TTIFFPixelSource source{&stream, 0, &v, nullptr};
    TProgressRec progress;
    progress.Aborting = &run.aborted;
    TIOParamsVals params;
    run.result = ReadTIFFOldJpeg(source, run.bitmap, progress, params);
    return run;
}

// libtiff's RGBA reading of the file, against our B, G, R rows: the mean
// difference (upsampling of the chroma may differ by a little).
double MeanDifferenceFromLibtiff(const std::filesystem::path& path, const TIEBitmap& b) {
    // Returns 1e9 when libtiff cannot open or read the file, so any threshold comparison fails.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return 1e9;
    std::vector<uint32_t> rgba(size_t(b.Width()) * b.Height());
    // ORIENTATION_TOPLEFT gives rows top-down, in the same order as the bitmap's rows.
    const bool ok = TIFFReadRGBAImageOriented(t, uint32_t(b.Width()), uint32_t(b.Height()), rgba.data(),
                                              ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    if (!ok) return 1e9;
    double sum = 0;
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.GetRow(y);
        for (int x = 0; x < b.Width(); ++x) {
            const uint32_t p = rgba[size_t(y) * b.Width() + x];
            sum += std::abs(int(TIFFGetR(p)) - row[3 * x + 2]) + std::abs(int(TIFFGetG(p)) - row[3 * x + 1]) +
                   std::abs(int(TIFFGetB(p)) - row[3 * x]);
        }
    }
    // Mean absolute difference per channel over every pixel of the image.
    return sum / (3.0 * b.Width() * b.Height());
}

TEST(PixelOldJpeg, StripAndInterchangePathsDecodeTheKofaxPage) {
    BindJpegReader();
    TempDir dir;
    const auto path = CopyTestDataFile("pillow/old-style-jpeg-compression.tif", dir.path());
    const std::string bytes = ReadFileBytes(path);
    TTIFFImageValues v = OldJpegValues();
    // The second pass clears the counts, and v keeps that change, so the reader must fall back on
    // the interchange stream offset.
    for (bool withCounts : {true, false}) {
        if (!withCounts) v.stripByteCounts.clear();
        const TOldJpegRun run = RunOldJpeg(bytes, v);
        ASSERT_TRUE(run.result.Whole()) << withCounts;
        EXPECT_FALSE(run.aborted);
        ASSERT_EQ(run.bitmap.Width(), 4160);
        ASSERT_EQ(run.bitmap.Height(), 870);
        EXPECT_EQ(run.bitmap.PixelFormat(), ie24RGB);
        EXPECT_LT(MeanDifferenceFromLibtiff(path, run.bitmap), 2.0) << withCounts;
    }
}

TEST(PixelOldJpeg, CutFileIsDamagedOrRefused) {
    BindJpegReader();
    TempDir dir;
    const std::string bytes = ReadFileBytes(CopyTestDataFile("pillow/old-style-jpeg-compression.tif", dir.path()));
    TTIFFImageValues v = OldJpegValues();
    // Cut late: most rows decode, the page is damaged, the load goes on.
    TOldJpegRun late = RunOldJpeg(bytes.substr(0, bytes.size() - 20000), v);
    EXPECT_EQ(late.result.status, TStripStatus::damaged);
    EXPECT_FALSE(late.aborted);
    // Cut early: fewer than half the rows, the page fails.
    TOldJpegRun early = RunOldJpeg(bytes.substr(0, 30000), v);
    EXPECT_NE(early.result.status, TStripStatus::whole);
    // The interchange stream cut: damaged.
    v.stripByteCounts.clear();
    EXPECT_EQ(RunOldJpeg(bytes.substr(0, bytes.size() - 20000), v).result.status, TStripStatus::damaged);
    // Offsets outside the file.
    v.jpegInterchangeFormat = 1u << 30;
    EXPECT_EQ(RunOldJpeg(bytes, v).result.status, TStripStatus::unusable);
}

}  // namespace
}  // namespace quillet::test
