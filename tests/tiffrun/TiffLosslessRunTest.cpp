// quillet-batch --lossless over JPEG TIFF pages, judged by libtiff and
// djpeg: every pixel inside the border decodes as the page's own, as only
// copied DCT blocks give them; a plain run re-encodes them.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiffrun/TiffPages.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

// Every run calls the batch binary under the build tree through RunBatch, which adds the options,
// the black colour and the folder.
const std::string kBatch = std::string(QUILLET_BINARY_DIR) + "/quillet-batch";
// The border on each edge in most cases. It also serves as the default left and top offset in
// Differences. Sixteen pixels is one 16x16 MCU of a 4:2:0 page, so a border this wide leaves the
// picture's blocks on the MCU grid.
constexpr int kWidth = 16;  // every edge: one 4:2:0 MCU

// A JPEG page as its blocks decode: libtiff gives each strip's or tile's
// data and the page's JPEGTables, djpeg decodes each block alone with plain
// (box) chroma upsampling, so that every pixel comes from its own block's
// coefficients and neighbouring blocks do not mix in.
struct TDecodedPage {
    // Pixels are stored row by row, three bytes each. For a page 64 wide, pixel (2, 1) starts at
    // byte (64 + 2) * 3 = 198.
    uint32_t width = 0, height = 0;
    // A fixed 3, so Differences can compare this page exactly as it compares a TSamplePage.
    static constexpr uint16_t samples = 3;
    std::vector<uint8_t> data;
    const uint8_t* At(uint32_t x, uint32_t y) const { return &data[(size_t(y) * width + x) * 3]; }
};

// A binary PPM's size and samples; a PGM's gray as three equal samples.
bool ReadPpm(const fs::path& path, uint32_t& w, uint32_t& h, std::vector<uint8_t>& rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    // The header is read as text: the magic, the width, the height, then the maximum sample value.
    int max = 0;
    in >> magic >> w >> h >> max;
    // This skips the single whitespace byte after the maximum, so the binary raster starts at the
    // next byte.
    in.get();
    // P6 is RGB and P5 is gray. Any other magic, or a maximum other than 255, is refused.
    const size_t samples = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    if (samples == 0 || max != 255) return false;
    // The buffer is sized for three samples per pixel even for a PGM, so that gray can be widened
    // in place.
    rgb.resize(size_t(w) * h * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(size_t(w) * h * samples));
    if (samples == 1)
        for (size_t i = size_t(w) * h; i-- > 0;) std::fill_n(&rgb[i * 3], 3, rgb[i]);
    // A raster shorter than the header states leaves the stream failed, so this returns false.
    return bool(in);
}

// A strip's or tile's size as libtiff states it; w and h come in as the page's.
void BlockSize(TIFF* tif, bool tiled, uint32_t& w, uint32_t& h) {
    // A tile has its own width and length. A strip spans the whole row, so w keeps the page width
    // and only h becomes RowsPerStrip.
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &h);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &h);
    }
}

// Page `dir` (counted from 0) of the file.
bool DecodeBlocks(const fs::path& path, const fs::path& scratch, TDecodedPage& page, tdir_t dir = 0) {
    // libtiff's messages are silenced, so an unreadable file or page shows up only as a false
    // return.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    // dir picks the page within a multi-page file, as PageDifferences asks by page index.
    if (!TIFFSetDirectory(tif, dir)) {
        TIFFClose(tif);
        return false;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    // The buffer is zero-filled, so pixels that no block covers stay black.
    page.data.assign(size_t(page.width) * page.height * 3, 0);
    uint32_t tablesSize = 0;
    void* tables = nullptr;
    // The shared JPEGTables stream, if the page has one. Without it, tablesSize stays 0 and each
    // block is used as it is stored.
    TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tables);
    const bool tiled = TIFFIsTiled(tif);
    uint32_t bw = page.width, bh = page.height;
    BlockSize(tif, tiled, bw, bh);
    uint64_t* counts = nullptr;
    TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    // Tiles per row, rounded up: a width of 64 with 32-wide tiles gives 2. For strips it is 1, so
    // i / across is the strip's row band.
    const uint32_t across = tiled ? (page.width + bw - 1) / bw : 1;
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    bool ok = counts != nullptr;
    for (uint32_t i = 0; ok && i < blocks; ++i) {
        std::vector<uint8_t> data(static_cast<size_t>(counts[i]));
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, data.data(), tmsize_t(data.size()))
                                   : TIFFReadRawStrip(tif, i, data.data(), tmsize_t(data.size()));
        // A block must be read whole and hold more than its 2-byte start marker, which is cut off
        // below.
        ok = got == tmsize_t(data.size()) && data.size() > 2;
        if (!ok) break;
        // The tables' stream without its end, then the block without its start.
        std::string jpeg;
        // Tables of 4 bytes or fewer hold no more than the two markers, so the block is used
        // alone.
        if (tablesSize > 4) jpeg.assign(static_cast<const char*>(tables), tablesSize - 2);
        jpeg.append(reinterpret_cast<const char*>(data.data()) + (tablesSize > 4 ? 2 : 0),
                    data.size() - (tablesSize > 4 ? 2 : 0));
        // One scratch file is reused and overwritten for every block.
        std::ofstream(scratch / "block.jpg", std::ios::binary) << jpeg;
        int status = 0;
        // -nosmooth gives box chroma upsampling and -dct int a fixed IDCT, so every pixel depends
        // only on its own block's coefficients. -pnm writes a PPM or, for a gray page, a PGM.
        RunCommand("djpeg -nosmooth -dct int -pnm -outfile " + Quote(scratch / "block.ppm") + " " +
                       Quote(scratch / "block.jpg") + " 2>&1",
                   &status);
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        ok = status == 0 && ReadPpm(scratch / "block.ppm", w, h, rgb);
        // Where the block sits on the page. With across 2 and 32x32 tiles, tile 3 is placed at x0
        // = 32, y0 = 32.
        const uint32_t x0 = (i % across) * bw, y0 = (i / across) * bh;
        // Edge tiles decode to their full size, so copying stops at the page's right and bottom
        // edges.
        for (uint32_t y = 0; ok && y < h && y0 + y < page.height; ++y)
            for (uint32_t x = 0; x < w && x0 + x < page.width; ++x)
                std::copy_n(&rgb[(size_t(y) * w + x) * 3], 3, &page.data[(size_t(y0 + y) * page.width + x0 + x) * 3]);
    }
    TIFFClose(tif);
    return ok;
}

// Pixels of the bordered page (offset by the left and top widths) that
// differ from the page's; a bordered page of the wrong size differs in all.
template <typename TPage>
int Differences(const TPage& page, const TPage& bordered, uint32_t left = kWidth, uint32_t top = kWidth) {
    // Pixels are counted, not samples: a pixel is different if any of its samples is.
    const size_t samples = page.samples;
    // A bordered page too small to hold the page at (left, top), or with another sample count, is
    // reported as entirely different rather than read out of range.
    if (bordered.width < page.width + left || bordered.height < page.height + top || bordered.samples != samples)
        return int(page.width * page.height);
    int differ = 0;
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            differ += !std::equal(page.At(x, y), page.At(x, y) + samples, bordered.At(x + left, y + top));
    return differ;
}

// The whole file as a string, so a file can be checked byte for byte against an earlier copy.
std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string RunBatch(const std::string& options, const fs::path& dir, int* status) {
    // stderr is merged in, so the summary line, the report and any refusal can all be searched in
    // one string.
    return RunCommand(kBatch + " " + options + " --color black " + Quote(dir) + " 2>&1", status);
}

// The leading space lets this be appended to other options. substr(1) drops it when it is the only
// option.
const std::string kWidths = " --top 16 --left 16 --right 16 --bottom 16";

struct TLayout {
    const char* name;
    const char* tiffcp;  // options beside -c jpeg
    bool tiled;
};
// Strips of 16 rows and 32x32 tiles are both whole multiples of the 16-pixel MCU.
const TLayout kLayouts[] = {
    {"strips", "-r 16", false},
    {"tiles", "-t -w 32 -l 32", true},
};

// A 64 x 48 RGB picture with detail in every block, as a YCbCr 4:2:0 JPEG page.
void MakePage(const fs::path& dir, const TLayout& layout) {
    int status = 0;
    // An uncompressed plasma picture is made first, then tiffcp writes it as a JPEG page,
    // page.tif, in the layout's strips or tiles.
    const std::string out = RunCommand(
        "cd " + Quote(dir) + " && convert -size 64x48 -seed 7 plasma:red-blue -depth 8 -compress none rgb.tif && " +
            "tiffcp -c jpeg " + layout.tiffcp + " rgb.tif page.tif && rm rgb.tif 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
}

TEST(TiffLosslessRun, JpegPagesKeepEverySampleInsideTheBorderAndTheirLayout) {
    // Each layout gets two identical pages: one run with --lossless and one run plainly. The plain
    // one shows that re-encoding does change pixels, so zero differences can only come from copied
    // blocks.
    for (const TLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        TempDir lossless, plain;
        MakePage(lossless.path(), layout);
        MakePage(plain.path(), layout);
        TempDir scratch;
        TDecodedPage page;
        // The page is decoded before the run because the run rewrites page.tif in place.
        ASSERT_TRUE(DecodeBlocks(lossless / "page.tif", scratch.path(), page));

        int status = 0;
        std::string out = RunBatch("--lossless" + kWidths, lossless.path(), &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("lossless"), std::string::npos) << out;
        TDecodedPage bordered;
        ASSERT_TRUE(DecodeBlocks(lossless / "page.tif", scratch.path(), bordered));
        ASSERT_EQ(bordered.width, page.width + 2 * kWidth);
        ASSERT_EQ(bordered.height, page.height + 2 * kWidth);
        // Differences uses its default offsets of 16 left and 16 top, the border widths.
        EXPECT_EQ(Differences(page, bordered), 0);
        // The border is black.
        for (const uint32_t x : {0u, bordered.width - 1})
            for (int c = 0; c < 3; ++c) EXPECT_LE(bordered.At(x, bordered.height - 1)[c], 2);

        const std::vector<TTiffPage> pages = ReadTiffPages(lossless / "page.tif");
        ASSERT_EQ(pages.size(), 1u);
        const TTiffPage& p = pages[0];
        EXPECT_TRUE(p.decoded);
        EXPECT_EQ(p.compression, COMPRESSION_JPEG);
        EXPECT_EQ(p.photometric, PHOTOMETRIC_YCBCR);
        EXPECT_EQ(p.tiled, layout.tiled);
        if (layout.tiled) {
            EXPECT_EQ(p.tileWidth, 32u);
            EXPECT_EQ(p.tileLength, 32u);
        } else {
            EXPECT_EQ(p.rowsPerStrip, 16u);
        }

        // Without --lossless the page is decoded and coded again.
        out = RunBatch(kWidths.substr(1), plain.path(), &status);
        ASSERT_EQ(status, 0) << out;
        TDecodedPage again;
        ASSERT_TRUE(DecodeBlocks(plain / "page.tif", scratch.path(), again));
        // At least one pixel must differ after re-encoding, or the lossless check above would
        // prove nothing.
        EXPECT_GT(Differences(page, again), 0);
    }
}

TEST(TiffLosslessRun, JpegPageOffTheMcuGridIsReEncodedOrUnderStrictLeftUntouched) {
    const TLayout& layout = kLayouts[0];
    TempDir fallBack, strict;
    MakePage(fallBack.path(), layout);
    MakePage(strict.path(), layout);
    // A left border of 5 puts the picture off the 16-pixel MCU grid, so its blocks cannot be
    // copied as they are.
    const std::string widths = " --top 16 --left 5 --right 16 --bottom 16";

    int status = 0;
    // By default the page falls back to being re-encoded, and the JSON report names the reason.
    std::string out = RunBatch("--lossless --report json" + widths, fallBack.path(), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"encoding\": \"re-encoded\", \"note\": \"left 5 is not a multiple of 16"), std::string::npos)
        << out;
    const std::vector<TTiffPage> pages = ReadTiffPages(fallBack / "page.tif");
    ASSERT_EQ(pages.size(), 1u);
    // 64 + 5 + 16 = 85: the fallback still applies the full border.
    EXPECT_EQ(pages[0].width, 64u + 5 + 16);
    EXPECT_EQ(pages[0].compression, COMPRESSION_JPEG);

    const std::string before = ReadBytes(strict / "page.tif");
    // Under strict the run fails and the file must stay byte for byte as it was.
    out = RunBatch("--lossless=strict" + widths, strict.path(), &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("not bordered losslessly: left 5 is not a multiple of 16"), std::string::npos) << out;
    EXPECT_TRUE(ReadBytes(strict / "page.tif") == before) << "the refused file was changed";
}

// A page's samples as libtiff decodes them, each strip or tile alone.
struct TSamplePage {
    uint32_t width = 0, height = 0;
    // samples is the stored count: 3 for RGB, 4 for CMYK.
    uint16_t samples = 0, photometric = 0;
    std::vector<uint8_t> data;
    // At steps by the page's own sample count, unlike TDecodedPage's fixed 3.
    const uint8_t* At(uint32_t x, uint32_t y) const { return &data[(size_t(y) * width + x) * samples]; }
};

bool ReadSamplePages(const fs::path& path, std::vector<TSamplePage>& pages) {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    bool ok = true;
    // Every directory of the file is read in turn, one page each.
    do {
        TSamplePage page;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
        page.data.assign(size_t(page.width) * page.height * page.samples, 0);
        const bool tiled = TIFFIsTiled(tif);
        uint32_t bw = page.width, bh = page.height;
        BlockSize(tif, tiled, bw, bh);
        const uint32_t across = tiled ? (page.width + bw - 1) / bw : 1;
        const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        // The buffer holds one full strip or tile, the most a single decode returns.
        std::vector<uint8_t> block(size_t(bw) * bh * page.samples);
        for (uint32_t i = 0; ok && i < blocks; ++i) {
            const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, block.data(), tmsize_t(block.size()))
                                       : TIFFReadEncodedStrip(tif, i, block.data(), tmsize_t(block.size()));
            // Any positive result is accepted, since a last strip shorter than the rest decodes to
            // fewer bytes.
            ok = got > 0;
            const uint32_t x0 = (i % across) * bw, y0 = (i / across) * bh;
            for (uint32_t y = 0; ok && y < bh && y0 + y < page.height; ++y)
                for (uint32_t x = 0; x < bw && x0 + x < page.width; ++x)
                    std::copy_n(&block[(size_t(y) * bw + x) * page.samples], page.samples,
                                &page.data[(size_t(y0 + y) * page.width + x0 + x) * page.samples]);
        }
        // A page is appended even after a failed block, but the false result below tells the
        // caller not to trust it.
        pages.push_back(std::move(page));
    } while (ok && TIFFReadDirectory(tif));
    TIFFClose(tif);
    // A file that opens but yields no page is also a failure.
    return ok && !pages.empty();
}

struct TColourPage {
    const char* name;
    const char* make;     // shell commands that leave page.tif
    uint16_t photometric;
    // Black as stored: zero RGB, or CMYK with no colour ink and full K.
    std::vector<uint8_t> black;  // the border's samples as stored
};
// The RGB page is stored as JPEG without YCbCr conversion (jpeg:r). The CMYK page is stored in
// 32x32 tiles.
const TColourPage kColourPages[] = {
    {"rgb",
     "convert -size 64x48 -seed 7 plasma:red-blue -depth 8 -compress none in.tif && tiffcp -c jpeg:r -r 16 in.tif "
     "page.tif",
     PHOTOMETRIC_RGB, {0, 0, 0}},
    {"cmyk",
     "convert -size 64x48 -seed 7 plasma:red-blue -colorspace CMYK -depth 8 -compress none in.tif && tiffcp -c jpeg "
     "-t -w 32 -l 32 in.tif page.tif",
     PHOTOMETRIC_SEPARATED, {0, 0, 0, 255}},
};

TEST(TiffLosslessRun, RgbAndCmykJpegPagesKeepEverySampleInsideTheBorder) {
    for (const TColourPage& kind : kColourPages) {
        SCOPED_TRACE(kind.name);
        TempDir lossless, plain;
        // The same page is made in both folders, one for --lossless and one for a plain run.
        for (const fs::path& dir : {lossless.path(), plain.path()}) {
            int status = 0;
            const std::string out =
                RunCommand("cd " + Quote(dir) + " && " + kind.make + " && rm in.tif 2>&1", &status);
            ASSERT_EQ(status, 0) << out;
        }
        std::vector<TSamplePage> page, bordered, again;
        ASSERT_TRUE(ReadSamplePages(lossless / "page.tif", page));
        ASSERT_EQ(page[0].photometric, kind.photometric);

        int status = 0;
        std::string out = RunBatch("--lossless --report json" + kWidths, lossless.path(), &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("\"encoding\": \"lossless\""), std::string::npos) << out;
        ASSERT_TRUE(ReadSamplePages(lossless / "page.tif", bordered));
        ASSERT_EQ(bordered.size(), 1u);
        const TSamplePage& b = bordered[0];
        EXPECT_EQ(b.photometric, kind.photometric);
        // The bordered page keeps the stored sample count: 3 for RGB, 4 for CMYK.
        ASSERT_EQ(b.samples, kind.black.size());
        ASSERT_EQ(b.width, page[0].width + 2 * kWidth);
        ASSERT_EQ(b.height, page[0].height + 2 * kWidth);
        EXPECT_EQ(Differences(page[0], b), 0);
        for (const uint32_t x : {0u, b.width - 1})
            for (size_t c = 0; c < kind.black.size(); ++c)
                EXPECT_NEAR(b.At(x, b.height - 1)[c], kind.black[c], 2) << c;

        out = RunBatch(kWidths.substr(1), plain.path(), &status);
        ASSERT_EQ(status, 0) << out;
        ASSERT_TRUE(ReadSamplePages(plain / "page.tif", again));
        EXPECT_GT(Differences(page[0], again[0]), 0);
    }
}

// The pages a multi-page fixture joins, each made in the folder: a gray JPEG
// page (8x8 MCU) in strips, a YCbCr 4:2:0 one (16x16 MCU) in tiles, an LZW
// RGB one; each of its own size.
const char* const kPageMakers =
    "convert -size 56x40 -seed 3 plasma:green-white -colorspace Gray -depth 8 -compress none g.tif && "
    "tiffcp -c jpeg -r 8 g.tif gray.tif && "
    "convert -size 64x48 -seed 7 plasma:red-blue -depth 8 -compress none y.tif && "
    "tiffcp -c jpeg -t -w 32 -l 32 y.tif ycc.tif && "
    "convert -size 40x24 -seed 5 plasma:yellow-purple -depth 8 -compress lzw lzw.tif";

// Samples of page dir of after, at (left, top), that differ from the same
// page of before: a JPEG page's block by block through djpeg, any other's as
// libtiff decodes it; -1 when a page cannot be read.
int PageDifferences(const fs::path& before, const fs::path& after, tdir_t dir, uint32_t left, uint32_t top,
                    const fs::path& scratch) {
    // The original's pages decide the method: JPEG pages are compared block by block, any other
    // page as libtiff decodes it.
    const std::vector<TTiffPage> pages = ReadTiffPages(before);
    // A page index past the original's last page returns -1.
    if (dir >= pages.size()) return -1;
    if (pages[dir].compression == COMPRESSION_JPEG) {
        TDecodedPage page, bordered;
        if (!DecodeBlocks(before, scratch, page, dir) || !DecodeBlocks(after, scratch, bordered, dir)) return -1;
        return Differences(page, bordered, left, top);
    }
    std::vector<TSamplePage> page, bordered;
    // ReadSamplePages decodes every page, so dir must also exist in the bordered file.
    if (!ReadSamplePages(before, page) || !ReadSamplePages(after, bordered) || dir >= bordered.size()) return -1;
    return Differences(page[dir], bordered[dir], left, top);
}

struct TPagesCase {
    const char* name;
    const char* pages;  // the made pages, in order
    // One border for every page. A value of 8 fits the gray page's 8x8 MCU but not the YCbCr
    // page's 16x16.
    int left, top;      // right and bottom are 16
    const char* report;  // in the JSON report
    // Parallel to the made pages, one entry per page in file order.
    std::vector<bool> copied;  // per page: every sample inside the border is the page's own
    // A null refusal means strict mode must write exactly what the fallback run wrote.
    const char* refusal;  // under strict: the message, or null when the file is bordered alike
};

// The LZW page is never JPEG, so it is compared as decoded samples and counts as kept. Only the
// YCbCr page, in whichever position, falls off the grid when the left or top border is 8.
const TPagesCase kPagesCases[] = {
    {"gray and YCbCr JPEG pages", "gray.tif ycc.tif", 16, 16, "\"encoding\": \"lossless\"", {true, true},
     nullptr},
    {"an LZW page among JPEG pages", "ycc.tif lzw.tif gray.tif", 16, 16, "\"encoding\": \"lossless\"",
     {true, true, true}, nullptr},
    {"a later page off its MCU grid", "gray.tif ycc.tif lzw.tif", 8, 16,
     "\"encoding\": \"re-encoded\", \"note\": \"page 2: left 8 is not a multiple of 16", {true, false, true},
     "not bordered losslessly: page 2: left 8 is not a multiple of 16"},
    {"the first page off its MCU grid", "ycc.tif gray.tif", 16, 8,
     "\"encoding\": \"re-encoded\", \"note\": \"page 1: top 8 is not a multiple of 16", {false, true},
     "not bordered losslessly: page 1: top 8 is not a multiple of 16"},
};

TEST(TiffLosslessRun, EveryJpegPageOfAMultiPageTiffThatFitsKeepsItsSamples) {
    for (const TPagesCase& c : kPagesCases) {
        SCOPED_TRACE(c.name);
        TempDir fallBack, strict, scratch;
        for (const fs::path& dir : {fallBack.path(), strict.path()}) {
            int status = 0;
            // The made pages are joined in c.pages order into pages.tif, and the single-page files
            // are removed.
            const std::string out = RunCommand("cd " + Quote(dir) + " && " + kPageMakers + " && tiffcp " + c.pages +
                                                   " pages.tif && rm g.tif y.tif gray.tif ycc.tif lzw.tif 2>&1",
                                               &status);
            ASSERT_EQ(status, 0) << out;
        }
        // An untouched copy is kept, because the run rewrites pages.tif in place.
        fs::copy_file(fallBack / "pages.tif", scratch / "before.tif");
        const std::string widths =
            " --left " + std::to_string(c.left) + " --top " + std::to_string(c.top) + " --right 16 --bottom 16";

        int status = 0;
        std::string out = RunBatch("--lossless --report json" + widths, fallBack.path(), &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
        const std::vector<TTiffPage> before = ReadTiffPages(scratch / "before.tif");
        const std::vector<TTiffPage> after = ReadTiffPages(fallBack / "pages.tif");
        // c.copied must list one entry per page of the made file.
        ASSERT_EQ(before.size(), c.copied.size());
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            EXPECT_TRUE(after[i].decoded);
            EXPECT_EQ(after[i].compression, before[i].compression);
            EXPECT_EQ(after[i].photometric, before[i].photometric);
            // Every page gets the same border, whatever its own size.
            EXPECT_EQ(after[i].width, before[i].width + c.left + 16);
            EXPECT_EQ(after[i].height, before[i].height + c.top + 16);
            const int differ = PageDifferences(scratch / "before.tif", fallBack / "pages.tif", tdir_t(i),
                                               uint32_t(c.left), uint32_t(c.top), scratch.path());
            ASSERT_GE(differ, 0);
            // A page off its grid must show differences, which proves it was re-encoded rather
            // than copied.
            if (c.copied[i]) EXPECT_EQ(differ, 0);
            else EXPECT_GT(differ, 0) << "a page that could not be copied was re-encoded";
        }

        const std::string original = ReadBytes(strict / "pages.tif");
        out = RunBatch("--lossless=strict" + widths, strict.path(), &status);
        if (!c.refusal) {
            EXPECT_EQ(status, 0) << out;
            // With nothing refused, strict and fallback runs must produce byte-identical files.
            EXPECT_TRUE(ReadBytes(strict / "pages.tif") == ReadBytes(fallBack / "pages.tif"));
            continue;
        }
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
        // A refused file counts as failed, not skipped, and nothing is processed.
        EXPECT_NE(out.find("processed 0, skipped 0, failed 1"), std::string::npos) << out;
        EXPECT_TRUE(ReadBytes(strict / "pages.tif") == original) << "the refused file was changed";
    }
}

}  // namespace
