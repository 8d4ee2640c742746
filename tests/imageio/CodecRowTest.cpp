// A codec's row as the rest of the program meets it: Describe, judged by
// libtiff and Pillow on files made here, and the front's Load, which gives
// back what came of a load.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/IEInitialize.h"
#include "imageio/TIECodecRow.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TImageIO.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEGlobalSettings.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;
namespace fs = std::filesystem;

namespace {

// Appends the quoted target path as the command's last argument, so a command ending in ">" sends
// its output to that file; a nonzero exit is recorded as a test failure, but the path is returned
// either way.
std::string Make(const fs::path& dir, const std::string& name, const std::string& command) {
    const fs::path file = dir / name;
    int status = 0;
    RunCommand(command + " " + Quote(file), &status);
    EXPECT_EQ(status, 0) << command;
    return file.string();
}

// What libtiff reads of every directory of the main chain.
struct TLibtiffPage {
    // Where libtiff found this directory in the file; Describe's pageOffsets must match it page
    // for page.
    uint64_t offset = 0;
    uint32_t width = 0, height = 0;
    bool tiled = false;
    uint64_t blocks = 0;
    uint32_t rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
    // Bytes of one decoded row as libtiff computes it; multiplied by the height, it gives the
    // decoded size Describe must report.
    int64_t scanlineBytes = 0;
};

// Opens the file with libtiff and walks the main directory chain until TIFFReadDirectory returns
// zero. A file libtiff cannot open gives an empty vector. Tags that TIFFGetField does not find
// leave the struct's zeros, so a strip page keeps tileWidth and tileLength at 0.
std::vector<TLibtiffPage> LibtiffPages(const std::string& path) {
    std::vector<TLibtiffPage> pages;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return pages;
    do {
        TLibtiffPage p;
        p.offset = TIFFCurrentDirOffset(t);
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
        p.tiled = TIFFIsTiled(t);
        // Counts tiles on a tiled page and strips otherwise, so one field serves both layouts.
        p.blocks = p.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        if (p.tiled) {
            TIFFGetField(t, TIFFTAG_TILEWIDTH, &p.tileWidth);
            TIFFGetField(t, TIFFTAG_TILELENGTH, &p.tileLength);
        } else {
            // The defaulted read gives a value even when the page has no RowsPerStrip tag.
            TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &p.rowsPerStrip);
        }
        p.scanlineBytes = TIFFScanlineSize64(t);
        pages.push_back(p);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

class CodecRow : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each test gets a fresh temporary folder and
    // runs after IEInitialize.
    void SetUp() override { IEInitialize(); }
    TempDir dir;
};

TEST_F(CodecRow, DescribeOfATiffAgreesWithLibtiffOnEveryPage) {
    // Three pages of different sizes and layouts in one file.
    const std::string a = Make(dir.path(), "a.tif", "convert -size 40x30 gradient:red-blue -depth 8 -compress lzw");
    const std::string b = Make(dir.path(), "b.tif", "convert -size 33x20 gradient: -monochrome -compress group4");
    const std::string c = Make(dir.path(), "c.tif", "convert -size 70x50 gradient: -depth 16");
    // The 16-bit page is retiled into 16x32 tiles. At 70x50 that is 5 tile columns by 2 tile rows,
    // which gives the tiled case its own block count.
    const std::string tiled = Make(dir.path(), "t.tif", "tiffcp -t -w 16 -l 32 " + Quote(c));
    const std::string all = (dir / "all.tif").string();
    RunCommand("tiffcp " + Quote(a) + " " + Quote(b) + " " + Quote(tiled) + " " + Quote(all));
    const std::vector<TLibtiffPage> oracle = LibtiffPages(all);
    ASSERT_EQ(oracle.size(), 3u);
    // pages and pageOffsets describe the whole chain whichever page is asked, so every pass checks
    // all three offsets again.
    for (int page = 0; page < 3; ++page) {
        TIECodecDescription d;
        ASSERT_TRUE(IEDescribeFile(all, d, page)) << page;
        const TLibtiffPage& o = oracle[static_cast<size_t>(page)];
        EXPECT_EQ(d.fileType, ioTIFF);
        EXPECT_EQ(d.pages, 3);
        ASSERT_EQ(d.pageOffsets.size(), 3u);
        EXPECT_EQ(d.pageOffsets[static_cast<size_t>(page)], o.offset) << page;
        EXPECT_EQ(d.width, o.width) << page;
        EXPECT_EQ(d.height, o.height) << page;
        EXPECT_EQ(d.tiled, o.tiled) << page;
        EXPECT_EQ(d.blocks, static_cast<int64_t>(o.blocks)) << page;
        // A tiled page must report no rows per strip. On strip pages the tile fields are zero on
        // both sides, so those checks hold there too.
        EXPECT_EQ(d.rowsPerStrip, o.tiled ? 0 : static_cast<int64_t>(o.rowsPerStrip)) << page;
        EXPECT_EQ(d.tileWidth, o.tileWidth) << page;
        EXPECT_EQ(d.tileLength, o.tileLength) << page;
        // The decoded bytes are the rows libtiff would decode.
        EXPECT_EQ(d.decodedBytes, o.scanlineBytes * o.height) << page;
        EXPECT_FALSE(d.damaged || d.tooManyPages || d.reducedImages || d.subIFDs) << page;
    }
}

TEST_F(CodecRow, DescribeTellsAChainThatLeadsOutOfTheFile) {
    const std::string a = Make(dir.path(), "a.tif", "convert -size 8x8 xc:gray");
    const std::string two = (dir / "two.tif").string();
    RunCommand("tiffcp " + Quote(a) + " " + Quote(a) + " " + Quote(two));
    const std::vector<TLibtiffPage> pages = LibtiffPages(two);
    ASSERT_EQ(pages.size(), 2u);
    // Cut the file inside the second directory.
    std::string bytes = ReadFileBytes(two);
    // Keeping the second directory's offset plus four bytes leaves its start in the file but its
    // entries past the end. The chain from page one then leads out of the file: the file is
    // damaged, and only one page counts.
    bytes.resize(static_cast<size_t>(pages[1].offset) + 4);
    WriteFileBytes(two, bytes);
    TIECodecDescription d;
    ASSERT_TRUE(IEDescribeFile(two, d));
    EXPECT_TRUE(d.damaged);
    EXPECT_EQ(d.pages, 1);
}

// Pillow reports the frame's size and each component's sampling factors.
TEST_F(CodecRow, DescribeOfAJpegAgreesWithPillowOnSizeAndSampling) {
    const std::string ppm = Make(dir.path(), "src.ppm", "convert -size 50x37 gradient:red-blue");
    const struct {
        const char* name;
        std::string command;
        int bytesPerPixel;
    } cases[] = {
        {"420.jpg", "cjpeg -sample 2x2 " + Quote(ppm) + " >", 3},
        {"422.jpg", "cjpeg -sample 2x1 " + Quote(ppm) + " >", 3},
        {"444.jpg", "cjpeg -sample 1x1 " + Quote(ppm) + " >", 3},
        {"gray.jpg", "cjpeg -grayscale " + Quote(ppm) + " >", 3},  // widened to RGB by a load
        {"cmyk.jpg", "convert " + Quote(ppm) + " -colorspace cmyk", 4},
    };
    for (const auto& c : cases) {
        const std::string file = Make(dir.path(), c.name, c.command);
        // Prints the width, the height, then the second and third fields of each entry of
        // im.layer, which are that component's horizontal and vertical sampling factors.
        const std::string pillow = RunCommand(
            "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "print(im.size[0], im.size[1], ' '.join('%d %d' % (l[1], l[2]) for l in im.layer))\" " + Quote(file));
        std::istringstream in(pillow);
        int64_t w = 0, h = 0;
        in >> w >> h;
        std::vector<std::pair<int, int>> sampling;
        // Starting at 1 keeps the MCU at least 8x8 even if no sampling pairs are parsed.
        int maxH = 1, maxV = 1;
        for (int sh = 0, sv = 0; in >> sh >> sv;) {
            sampling.emplace_back(sh, sv);
            maxH = std::max(maxH, sh);
            maxV = std::max(maxV, sv);
        }
        ASSERT_GT(w, 0) << c.name << ": " << pillow;
        TIECodecDescription d;
        ASSERT_TRUE(IEDescribeFile(file, d)) << c.name;
        EXPECT_EQ(d.fileType, ioJPEG) << c.name;
        EXPECT_EQ(d.pages, 1) << c.name;
        EXPECT_EQ(d.width, w) << c.name;
        EXPECT_EQ(d.height, h) << c.name;
        EXPECT_EQ(d.sampling, sampling) << c.name;
        // An MCU is 8 pixels times the largest factor. With 2x2 sampling it is 16x16; with 1x1 it
        // is 8x8.
        EXPECT_EQ(d.mcuWidth, 8 * maxH) << c.name;
        EXPECT_EQ(d.mcuHeight, 8 * maxV) << c.name;
        // For example, 50 x 37 x 3 = 5550 bytes for the RGB cases.
        EXPECT_EQ(d.decodedBytes, w * h * c.bytesPerPixel) << c.name;
    }
}

TEST_F(CodecRow, DescribeRefusesWhatItCannotRead) {
    WriteFileBytes(dir / "cut.jpg", std::string("\xFF\xD8\xFF", 3));
    WriteFileBytes(dir / "text.tif", "not an image at all");
    TIECodecDescription d;
    // A JPEG with only a start marker and one more byte, plain text, and a file that does not
    // exist. The same d is reused, and every refusal must leave decodedBytes at zero.
    for (const char* name : {"cut.jpg", "text.tif", "missing.jpg"}) {
        EXPECT_FALSE(IEDescribeFile((dir / name).string(), d)) << name;
        EXPECT_EQ(d.decodedBytes, 0) << name;
    }
    EXPECT_FALSE(IEDescribeFile(dir.path().string(), d));  // a folder
}

// ------------------------------ the front's Load ------------------------------

TEST_F(CodecRow, LoadSaysWhatCameOfEachLoad) {
    const std::string good = Make(dir.path(), "good.jpg", "convert -size 64x48 gradient:red-blue -quality 90");
    const std::string tiff = Make(dir.path(), "good.tif", "convert -size 20x10 gradient:red-blue -depth 8");
    std::string bytes = ReadFileBytes(good);
    // Keeping two thirds of the bytes cuts the file inside its entropy data.
    WriteFileBytes(dir / "cut.jpg", bytes.substr(0, bytes.size() * 2 / 3));
    WriteFileBytes(dir / "junk.jpg", std::string(200, 'j'));
    WriteFileBytes(dir / "notes.txt", "hello");
    TLoadOptions stop;
    stop.stopOnDamage = true;
    TLoadOptions small;
    // One byte under the 9216 bytes a 64x48 RGB image decodes to, so the load is refused before
    // any row: tooLarge with 0 rows.
    small.maxImageBytes = 64 * 48 * 3 - 1;
    const struct {
        std::string path;
        TLoadOptions options;
        TLoadStatus status;
        int64_t rows;  // -1: not checked
    } cases[] = {
        {good, {}, TLoadStatus::loaded, 48},
        {tiff, {}, TLoadStatus::loaded, 10},
        {(dir / "cut.jpg").string(), stop, TLoadStatus::damaged, -1},
        {(dir / "cut.jpg").string(), {}, TLoadStatus::damaged, 48},  // the viewer's partial picture
        {good, small, TLoadStatus::tooLarge, 0},
        {(dir / "junk.jpg").string(), {}, TLoadStatus::failed, -1},
        {(dir / "notes.txt").string(), {}, TLoadStatus::failed, -1},
    };
    for (const auto& c : cases) {
        TImageIO io;
        const TLoadResult r = io.Load(c.path, c.options);
        EXPECT_EQ(r.status, c.status) << c.path;
        if (c.rows >= 0) {
            EXPECT_EQ(r.rows, c.rows) << c.path;
        }
        // A reason is given exactly when the load did not come out loaded.
        EXPECT_EQ(r.Loaded(), r.reason.empty()) << c.path << ": " << r.reason;
        // The boolean loads see the same outcome.
        const bool kept = c.status == TLoadStatus::loaded || (c.status == TLoadStatus::damaged && !c.options.stopOnDamage);
        EXPECT_EQ(io.Aborting(), !kept) << c.path;
    }
}

TEST_F(CodecRow, ALoadsOwnCapLeavesTheProcessCapAlone) {
    const std::string good = Make(dir.path(), "good.jpg", "convert -size 64x48 gradient:red-blue");
    const int64_t before = IEGlobalSettings().maxImageBytes;
    TImageIO io;
    TLoadOptions small;
    small.maxImageBytes = 100;
    // The cap goes only in this load's options. The refusal must name it, the process-wide setting
    // must not change, and a later uncapped load on the same TImageIO must succeed.
    const TLoadResult refused = io.Load(good, small);
    EXPECT_EQ(refused.status, TLoadStatus::tooLarge);
    EXPECT_NE(refused.reason.find("100"), std::string::npos) << refused.reason;
    EXPECT_EQ(IEGlobalSettings().maxImageBytes, before);
    EXPECT_TRUE(io.Load(good, TLoadOptions{}).Loaded());
}

// A page asked by the options, found at the offsets of one walk of the chain.
TEST_F(CodecRow, LoadTakesThePageAndTheChainFromTheOptions) {
    const std::string a = Make(dir.path(), "a.tif", "convert -size 11x7 xc:red");
    const std::string b = Make(dir.path(), "b.tif", "convert -size 13x9 xc:blue");
    const std::string c = Make(dir.path(), "c.tif", "convert -size 17x5 xc:green");
    const std::string all = (dir / "all.tif").string();
    RunCommand("tiffcp " + Quote(a) + " " + Quote(b) + " " + Quote(c) + " " + Quote(all));
    TIECodecDescription chain;
    ASSERT_TRUE(IEDescribeFile(all, chain));
    const std::vector<TLibtiffPage> oracle = LibtiffPages(all);
    ASSERT_EQ(oracle.size(), 3u);
    // Pages are asked out of order, once with the offsets from Describe's walk of the chain and
    // once with no offsets, so the load finds the chain itself. Each load uses a fresh TImageIO.
    for (const bool walked : {false, true}) {
        for (int page : {2, 0, 1}) {
            TImageIO io;
            TLoadOptions options;
            options.page = page;
            options.pageOffsets = walked ? &chain.pageOffsets : nullptr;
            const TLoadResult r = io.Load(all, options);
            ASSERT_TRUE(r.Loaded()) << page << ": " << r.reason;
            // Width comes from the bitmap and height from the rows the load delivered, both
            // checked against libtiff's page.
            EXPECT_EQ(io.Bitmap()->Width(), static_cast<int>(oracle[static_cast<size_t>(page)].width)) << page;
            EXPECT_EQ(r.rows, oracle[static_cast<size_t>(page)].height) << page;
        }
    }
}

}  // namespace
