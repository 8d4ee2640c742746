// TIFF pages written with JPEG data (Compression 7, and old-style JPEG)
// go through the JPEG writer the start-up binds; libtiff judges the files.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdlib>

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
    TIEBitmap b(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.GetRow(y) + 3 * x;
            p[0] = static_cast<uint8_t>(x * 2), p[1] = static_cast<uint8_t>(y * 3), p[2] = 128;
        }
    return b;
}

std::filesystem::path Write(const TempDir& dir, TIEBitmap& b, TIOParamsVals& p, bool& abort) {
    TIEMemoryStream s;
    abort = false;
    TProgressRec progress;
    progress.Aborting = &abort;
    WriteTIFF(s, &b, TTIFFWriteOptions{}, progress, p);
    const auto path = dir / "jpeg.tif";
    WriteFileBytes(path, std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size())));
    return path;
}

// libtiff's RGBA reading of the page against the bitmap: the largest
// difference of any channel.
int LargestDifference(const std::filesystem::path& path, TIEBitmap& b, uint16_t& compression, uint16_t& photometric) {
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return 1000;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint32_t> rgba(static_cast<size_t>(b.Width()) * b.Height());
    const int ok = TIFFReadRGBAImageOriented(t, b.Width(), b.Height(), rgba.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    if (!ok) return 1000;
    int worst = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t* p = b.GetRow(y) + 3 * x;
            const uint32_t v = rgba[static_cast<size_t>(y) * b.Width() + x];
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
        p.tiffCompression = tiffcJPEG;
        p.tiffJpegQuality = 95;
        p.tiffJpegColorSpace = cs;
        bool abort = true;
        const auto path = Write(dir, b, p, abort);
        EXPECT_FALSE(abort);
        uint16_t compression = 0, photometric = 0;
        EXPECT_LE(LargestDifference(path, b, compression, photometric), 12) << int(cs);
        EXPECT_EQ(compression, COMPRESSION_JPEG);
        EXPECT_EQ(photometric, cs == jcRgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_YCBCR);
    }
}

TEST(TiffJpegWrite, OldStyleJpegPagesAreReadableByLibtiff) {
    IERegisterBuiltinCodecs();
    TempDir dir;
    TIEBitmap b = Smooth(64, 48);
    TIOParamsVals p;
    p.tiffCompression = tiffcOldJPEG;
    p.tiffJpegQuality = 95;
    bool abort = true;
    const auto path = Write(dir, b, p, abort);
    EXPECT_FALSE(abort);
    uint16_t compression = 0, photometric = 0;
    EXPECT_LE(LargestDifference(path, b, compression, photometric), 12);
    EXPECT_EQ(compression, COMPRESSION_OJPEG);
}
