// JPEG-compressed pages through whole runs, judged by libtiff: each comes
// back JPEG in the colour space it was stored in (its ink, its RGB) and in
// its own tiles or strips, close to the original inside a black border, and
// never uncompressed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/tiffrun/RunFixtures.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiffrun/TiffPages.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

constexpr int kTop = 3, kLeft = 5, kRight = 2, kBottom = 4;

TBorderSettings Border() { return TBorderSettings{kTop, kLeft, kRight, kBottom, false, clBlack}; }

struct JpegPageCase {
    const char* name;
    const char* make;  // shell command writing `name`
};

const JpegPageCase kJpegPages[] = {
    {"cmyk_strips.tif", "convert rose: -colorspace CMYK t.tif && tiffcp -c jpeg -r 16 t.tif cmyk_strips.tif && rm t.tif"},
    {"cmyk_tiles.tif",
     "convert rose: -colorspace CMYK t.tif && tiffcp -c jpeg -t -w 32 -l 32 t.tif cmyk_tiles.tif && rm t.tif"},
    {"rgb.tif", "convert rose: t.tif && tiffcp -c jpeg:r -r 16 t.tif rgb.tif && rm t.tif"},
    {"ycbcr_tiles.tif", "convert rose: t.tif && tiffcp -c jpeg -t -w 32 -l 32 t.tif ycbcr_tiles.tif && rm t.tif"},
    {"ycbcr_strips.tif", "convert rose: t.tif && tiffcp -c jpeg -r 16 t.tif ycbcr_strips.tif && rm t.tif"},
    {"rgb_tiles.tif", "convert rose: t.tif && tiffcp -c jpeg:r -t -w 48 -l 16 t.tif rgb_tiles.tif && rm t.tif"},
    {"gray.tif", "convert rose: -colorspace Gray t.tif && tiffcp -c jpeg -r 16 t.tif gray.tif && rm t.tif"},
    {"gray_strips8.tif", "convert rose: -colorspace Gray t.tif && tiffcp -c jpeg -r 8 t.tif gray_strips8.tif && rm t.tif"},
};

// Mean absolute difference of libtiff's RGBA reading inside the border.
double PictureDifference(const TTiffPage& in, const TTiffPage& out) {
    double sum = 0;
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            sum += std::abs(in.R(x, y) - out.R(x + kLeft, y + kTop)) + std::abs(in.G(x, y) - out.G(x + kLeft, y + kTop)) +
                   std::abs(in.B(x, y) - out.B(x + kLeft, y + kTop));
    return sum / (3.0 * in.width * in.height);
}

// Mean absolute difference of the samples as stored, inside the border.
double SampleDifference(const TTiffPage& in, const TTiffPage& out) {
    double sum = 0;
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            for (int s = 0; s < in.samples; ++s)
                sum += std::abs(double(in.Sample(x, y, s)) - out.Sample(x + kLeft, y + kTop, s));
    return sum / (double(in.samples) * in.width * in.height);
}

// The border, away from the picture's edge where the blocks mix, is black.
void ExpectBlackCorners(const TTiffPage& out, const std::string& what) {
    ASSERT_FALSE(out.rgba.empty()) << what;
    for (uint32_t x : {0u, out.width - 1})
        for (uint32_t y : {0u, out.height - 1})
            EXPECT_LE(out.R(x, y) + out.G(x, y) + out.B(x, y), 36) << what << " at " << x << "," << y;
}

TEST(TiffJpegPages, EachPageKeepsItsColourSpaceAndPicture) {
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    for (const auto& c : kJpegPages) MakeFixture(originals, c.make);
    fs::copy(originals, run);

    TRun r(Border());
    const TRunSummary s = r.Go(run);
    EXPECT_EQ(s.processed, int(std::size(kJpegPages)));

    for (const auto& c : kJpegPages) {
        SCOPED_TRACE(c.name);
        const auto in = ReadTiffPages(originals / c.name), out = ReadTiffPages(run / c.name);
        ASSERT_EQ(in.size(), 1u);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_TRUE(out[0].decoded);
        EXPECT_EQ(out[0].compression, 7);
        EXPECT_EQ(out[0].photometric, in[0].photometric);
        EXPECT_EQ(out[0].samples, in[0].samples);
        ASSERT_EQ(out[0].width, in[0].width + kLeft + kRight);
        ASSERT_EQ(out[0].height, in[0].height + kTop + kBottom);
        EXPECT_LT(PictureDifference(in[0], out[0]), 8.0);
        // CMYK, RGB and gray samples are stored whole: the ink itself, not
        // a colour made from it.
        if (in[0].photometric != 6) {
            EXPECT_LT(SampleDifference(in[0], out[0]), 8.0);
        }
        ExpectBlackCorners(out[0], c.name);
        // The page's own tiles, or strips of its rows.
        EXPECT_EQ(out[0].tiled, in[0].tiled);
        EXPECT_EQ(out[0].tileWidth, in[0].tileWidth);
        EXPECT_EQ(out[0].tileLength, in[0].tileLength);
        EXPECT_EQ(out[0].rowsPerStrip, in[0].rowsPerStrip);
    }
}

// Some scanners wrote old-style JPEG pages without SamplesPerPixel: the
// page is still written as old-style JPEG of about its size, which libtiff
// reads back.
TEST(TiffJpegPages, OldStylePageWithoutSamplesPerPixelStaysJpeg) {
    TempDir dir;
    const fs::path originals = dir.path() / "originals", run = dir.path() / "run";
    fs::create_directories(originals);
    fs::copy_file(TestDataDir() / "pillow" / "old-style-jpeg-compression.tif", originals / "scan.tif");
    // The entry becomes an unknown tag 276, keeping the directory sorted.
    MakeFixture(originals, "/usr/bin/python3 -c \"import struct\n"
                    "f = open('scan.tif', 'r+b'); d = f.read()\n"
                    "o = struct.unpack('<I', d[4:8])[0]; n = struct.unpack('<H', d[o:o + 2])[0]\n"
                    "for i in range(n):\n"
                    "    p = o + 2 + 12 * i\n"
                    "    if struct.unpack('<H', d[p:p + 2])[0] == 277: f.seek(p); f.write(struct.pack('<H', 276))\"");
    ASSERT_EQ(RunCommand("tiffdump " + Quote(originals / "scan.tif") + " | grep -c SamplesPerPixel"), "0\n");
    fs::copy(originals, run);

    TRun r(Border());
    EXPECT_EQ(r.Go(run).processed, 1);
    const auto in = ReadTiffPages(originals / "scan.tif"), out = ReadTiffPages(run / "scan.tif");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].compression, 6);
    EXPECT_EQ(out[0].photometric, 6);
    EXPECT_EQ(out[0].samples, 3);
    EXPECT_LT(fs::file_size(run / "scan.tif"), 2 * fs::file_size(originals / "scan.tif"));
    ASSERT_EQ(out[0].width, in[0].width + kLeft + kRight);
    EXPECT_LT(PictureDifference(in[0], out[0]), 4.0);
    ExpectBlackCorners(out[0], "scan.tif");
}

}  // namespace
