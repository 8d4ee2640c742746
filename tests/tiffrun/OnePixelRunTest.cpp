// A picture of one pixel is a picture: bordered, it keeps its pixel in the
// middle of the border. Pillow judges the files the run wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiffrun/RunFixtures.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

struct OnePixelCase {
    const char* name;
    const char* make;  // ImageMagick's options after the 1x1 picture
    const char* pixel;  // the pixel as Pillow shows it in RGB, when known
    bool reEncoded;     // JPEG: the pixel is blurred with the border
};

const OnePixelCase kCases[] = {
    {"rgb.tif", "-compress none", "(51, 102, 153)", false},
    {"rgb-lzw.tif", "-compress lzw", "(51, 102, 153)", false},
    {"gray.tif", "-colorspace gray -compress lzw", "", false},
    {"bilevel.tif", "-threshold 100% -negate -monochrome -compress group4", "(255, 255, 255)", false},
    {"photo.jpg", "-quality 95 -sampling-factor 1x1", "", true},
};

// The RGB pixel Pillow reads at (x, y) of file, as "(r, g, b)".
std::string PillowPixel(const fs::path& file, int x, int y) {
    return RunCommand("/usr/bin/python3 -c \"from PIL import Image\nim = Image.open('" + file.string() +
                      "').convert('RGB')\nprint(im.size, im.getpixel((" + std::to_string(x) + ", " +
                      std::to_string(y) + ")))\" 2>&1");
}

}  // namespace

TEST(OnePixelRun, TheOnePixelOfATiffOrJpegKeepsItsColourInsideTheBorder) {
    TempDir dir;
    for (const OnePixelCase& c : kCases)
        MakeFixture(dir.path(), std::string("convert -size 1x1 xc:'#336699' ") + c.make + " " + c.name);
    // Pillow's view of each picture before the run: the gray value is
    // whatever ImageMagick's gray of the colour is.
    std::string before[std::size(kCases)];
    for (size_t i = 0; i < std::size(kCases); ++i) before[i] = PillowPixel(dir.path() / kCases[i].name, 0, 0);

    const TBatchExit run = BlackBorderRun(dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("processed 5"), std::string::npos) << run.out;

    for (size_t i = 0; i < std::size(kCases); ++i) {
        const OnePixelCase& c = kCases[i];
        SCOPED_TRACE(c.name);
        const std::string after = PillowPixel(dir.path() / c.name, 2, 2);
        const std::string corner = PillowPixel(dir.path() / c.name, 0, 0);
        EXPECT_EQ(corner, "(5, 5) (0, 0, 0)\n");
        if (!c.reEncoded) {
            // Lossless formats: the pixel as it was, exactly.
            const std::string want = before[i].substr(before[i].find(") ") + 2);
            EXPECT_EQ(after, "(5, 5) " + want) << "before: " << before[i];
            if (*c.pixel) {
                EXPECT_EQ(want, std::string(c.pixel) + "\n");
            }
        } else {
            // Re-encoded at 4:2:0 in a 5x5 frame, the pixel's colour is
            // averaged with the black around it; its light stays.
            int r = 0, g = 0, b = 0, w = 0, h = 0;
            ASSERT_EQ(std::sscanf(after.c_str(), "(%d, %d) (%d, %d, %d)", &w, &h, &r, &g, &b), 5) << after;
            EXPECT_GT(0.299 * r + 0.587 * g + 0.114 * b, 40) << after;
        }
    }
}
