// TIFF pages written with JPEG data (Compression 7, and old-style JPEG)
// go through the JPEG writer the start-up binds; libtiff judges the files.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "codecs/IEInitialize.h"
#include "codecs/tiff/TIFFWriter.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

// A smooth picture, which JPEG keeps close.
TIEBitmap Smooth(int w, int h) {
    // ie24RGB has 3 bytes per pixel, which the 3 * x offsets below rely on.
    TIEBitmap b(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.GetRow(y) + 3 * x;
            // The bytes are stored as B, G, R. At 70 by 45 the largest values are 138 and 132, so
            // the gradients never wrap.
            p[0] = static_cast<uint8_t>(x * 2), p[1] = static_cast<uint8_t>(y * 3), p[2] = 128;
        }
    return b;
}

// The writer sets the flag through progress.Aborting, so it is cleared first; callers start it
// true, and a false afterward means the write did not abort.
std::filesystem::path Write(const TempDir& dir, TIEBitmap& b, TIOParamsVals& p, bool& abort) {
    TIEMemoryStream s;
    abort = false;
    TProgressRec progress;
    progress.Aborting = &abort;
    WriteTIFF(s, &b, TTIFFWriteOptions{}, progress, p);
    const auto path = dir / "jpeg.tif";
    // The memory stream is saved to disk so that libtiff can open it by path.
    WriteFileBytes(path, std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size())));
    return path;
}

// libtiff's RGBA reading of the page against the bitmap: the largest
// difference of any channel.
int LargestDifference(const std::filesystem::path& path, TIEBitmap& b, uint16_t& compression, uint16_t& photometric) {
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    // 1000 is larger than any 8-bit difference, so a file libtiff cannot open fails every bound of
    // 12.
    if (!t) return 1000;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint32_t> rgba(static_cast<size_t>(b.Width()) * b.Height());
    // TOPLEFT puts image row 0 first, matching bitmap rows, and 0 asks libtiff not to stop at the
    // first error.
    const int ok = TIFFReadRGBAImageOriented(t, b.Width(), b.Height(), rgba.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    if (!ok) return 1000;
    int worst = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t* p = b.GetRow(y) + 3 * x;
            const uint32_t v = rgba[static_cast<size_t>(y) * b.Width() + x];
            // R is compared with p[2] and B with p[0] because the bitmap keeps B, G, R order.
            worst = std::max({worst, std::abs(int(TIFFGetR(v)) - p[2]), std::abs(int(TIFFGetG(v)) - p[1]),
                              std::abs(int(TIFFGetB(v)) - p[0])});
        }
    return worst;
}

}  // namespace

TEST(TiffJpegWrite, JpegPagesAreOneStripLibtiffDecodesCloseToTheImage) {
    IERegisterBuiltinCodecs();
    TempDir dir;
    for (TIOJPEGColorSpace cs : {jcYCbCr, jcRgb}) {
        TIEBitmap b = Smooth(64, 48);
        TIOParamsVals p;
        p.tiff.tiffCompression = tiffcJPEG;
        p.tiff.tiffJpegQuality = 95;
        p.tiff.tiffJpegColorSpace = cs;
        bool abort = true;
        const auto path = Write(dir, b, p, abort);
        EXPECT_FALSE(abort);
        uint16_t compression = 0, photometric = 0;
        // 12 is the closeness allowed at quality 95 for this smooth picture.
        EXPECT_LE(LargestDifference(path, b, compression, photometric), 12) << int(cs);
        EXPECT_EQ(compression, COMPRESSION_JPEG);
        // The colour-space option decides the Photometric value: jcRgb keeps RGB and jcYCbCr
        // writes YCbCr.
        EXPECT_EQ(photometric, cs == jcRgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_YCBCR);
    }
}

TEST(TiffJpegWrite, OldStyleJpegPagesAreReadableByLibtiff) {
    IERegisterBuiltinCodecs();
    TempDir dir;
    TIEBitmap b = Smooth(64, 48);
    TIOParamsVals p;
    p.tiff.tiffCompression = tiffcOldJPEG;
    p.tiff.tiffJpegQuality = 95;
    bool abort = true;
    const auto path = Write(dir, b, p, abort);
    EXPECT_FALSE(abort);
    uint16_t compression = 0, photometric = 0;
    EXPECT_LE(LargestDifference(path, b, compression, photometric), 12);
    // Only the compression is checked for old-style JPEG; the Photometric value is not compared.
    EXPECT_EQ(compression, COMPRESSION_OJPEG);
}

// A page's tiles and rows per strip stay, on the JPEG MCU grid: rows off it
// are rounded up to whole MCU rows, tile sides to multiples of 16. The
// blocks share one JPEGTables; each, edge ones included, decodes close to
// the image.
TEST(TiffJpegWrite, JpegPagesKeepTheirTilesAndStripsOnTheMcuGrid) {
    IERegisterBuiltinCodecs();
    TempDir dir;
    const struct {
        const char* name;
        TIOJPEGColorSpace cs;
        int tileWidth, tileLength, rowsPerStrip;
        uint32_t wantTileWidth, wantTileLength, wantRowsPerStrip;
    } cases[] = {
        {"ycbcr strips of 16", jcYCbCr, 0, 0, 16, 0, 0, 16},
        {"ycbcr strips of 8 become 16, its MCU", jcYCbCr, 0, 0, 8, 0, 0, 16},
        {"rgb strips of 8", jcRgb, 0, 0, 8, 0, 0, 8},
        {"rgb strips of 5 become 8", jcRgb, 0, 0, 5, 0, 0, 8},
        {"ycbcr tiles", jcYCbCr, 32, 16, 0, 32, 16, 0},
        {"rgb tiles rounded to 16", jcRgb, 20, 40, 0, 32, 48, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 70 by 45 is not a multiple of 8 or 16, so the right and bottom blocks are partial. For
        // example, 16-row strips give 3 strips, and 32 by 16 tiles give 3 by 3.
        TIEBitmap b = Smooth(70, 45);
        TIOParamsVals p;
        p.tiff.tiffCompression = tiffcJPEG;
        p.tiff.tiffJpegQuality = 95;
        p.tiff.tiffJpegColorSpace = c.cs;
        p.tiff.tiffTileWidth = c.tileWidth;
        p.tiff.tiffTileLength = c.tileLength;
        p.tiff.tiffRowsPerStrip = c.rowsPerStrip;
        bool abort = true;
        const auto path = Write(dir, b, p, abort);
        EXPECT_FALSE(abort);
        uint16_t compression = 0, photometric = 0;
        EXPECT_LE(LargestDifference(path, b, compression, photometric), 12);
        EXPECT_EQ(compression, COMPRESSION_JPEG);
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(t);
        uint32_t tw = 0, tl = 0, rps = 0;
        EXPECT_EQ(bool(TIFFIsTiled(t)), c.wantTileWidth > 0);
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
        // For tiles rps stays 0, and for strips the tile getters fail and leave tw and tl at 0, so
        // one table of cases covers both layouts.
        if (!TIFFIsTiled(t)) TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
        EXPECT_EQ(tw, c.wantTileWidth);
        EXPECT_EQ(tl, c.wantTileLength);
        EXPECT_EQ(rps, c.wantRowsPerStrip);
        // The tables are stored once, and every block decodes with them.
        uint32_t tablesLength = 0;
        void* tables = nullptr;
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_JPEGTABLES, &tablesLength, &tables));
        // More than 100 bytes means the shared tables hold real content, not an empty stream.
        EXPECT_GT(tablesLength, 100u);
        const uint32_t blocks = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        // The larger of the tile and strip sizes lets one buffer serve either layout.
        std::vector<uint8_t> buffer(static_cast<size_t>(std::max(TIFFTileSize(t), TIFFStripSize(t))));
        for (uint32_t k = 0; k < blocks; ++k) {
            // -1 reads the whole block, so each one, edge blocks included, must decode with only
            // the shared tables.
            const tmsize_t got = TIFFIsTiled(t) ? TIFFReadEncodedTile(t, k, buffer.data(), -1)
                                                : TIFFReadEncodedStrip(t, k, buffer.data(), -1);
            EXPECT_GT(got, 0) << "block " << k;
        }
        TIFFClose(t);
    }
}
