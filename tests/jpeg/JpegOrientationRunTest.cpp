// A photo stored sideways through the whole run: the widths land on the
// edges a viewer shows, the pixels stay stored sideways, the tag stays.
// Judged by exiftool and by ImageMagick turning the file upright.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/TBatchRun.h"
#include "app/TViewFileSteps.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TImageIO.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/QuietRunHost.h"
#include "tests/support/TempDir.h"
#include "views/TImageView.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

int ExiftoolOrientation(const fs::path& file) {
    return std::atoi(RunCommand("exiftool -n -s -s -s -Orientation " + Quote(file)).c_str());
}

struct TGray {
    int width = 0, height = 0;
    std::string samples;
};

// The file as ImageMagick shows it (turned upright by its orientation), in gray.
TGray ShownUpright(const fs::path& file) {
    TGray g;
    std::istringstream size(RunCommand("convert " + Quote(file) + " -auto-orient -format '%w %h' info:"));
    size >> g.width >> g.height;
    g.samples = RunCommand("convert " + Quote(file) + " -auto-orient -colorspace gray -depth 8 gray:-");
    return g;
}

}  // namespace

TEST(JpegOrientationRun, WidthsLandOnTheShownEdgesOfASidewaysPhoto) {
    TempDir dir;
    // 64 x 48 black, stored a quarter turn anticlockwise (orientation 6): a
    // viewer shows it 48 wide and 64 high.
    std::string ppm = "P6\n64 48\n255\n" + std::string(64 * 48 * 3, '\0');
    WriteFileBytes(dir / "black.ppm", ppm);
    int status = 0;
    RunCommand("cjpeg " + Quote(dir / "black.ppm") + " > " + Quote(dir / "photo.JPG") +
                   " && exiftool -q -overwrite_original -n -Orientation#=6 " + Quote(dir / "photo.JPG"),
               &status);
    ASSERT_EQ(status, 0);
    fs::remove(dir / "black.ppm");
    ASSERT_EQ(ExiftoolOrientation(dir / "photo.JPG"), 6);

    // Multiples of 8, so that JPEG blocks blur no edge.
    const TBorderSettings shown{8, 16, 24, 32, false, clWhite};
    TImageView source, target;
    // The orientation comes from the file's EXIF block, read by the load.
    TViewFileSteps steps(source, target, [shown] { return shown; });
    TQuietRunHost host;
    ASSERT_EQ(RunFolder(steps, host, dir.path()).processed, 1);

    // Stored as before, sideways, with its tag.
    const TPnm stored = DecodeWithDjpeg(dir / "photo.JPG");
    ASSERT_TRUE(stored.ok);
    EXPECT_EQ(stored.width, 64 + 8 + 32);   // stored left and right: shown top and bottom
    EXPECT_EQ(stored.height, 48 + 24 + 16);  // stored top and bottom: shown right and left
    EXPECT_EQ(ExiftoolOrientation(dir / "photo.JPG"), 6);

    // Shown upright, each width is on its own edge around the black image.
    const TGray g = ShownUpright(dir / "photo.JPG");
    ASSERT_EQ(g.width, 48 + 16 + 24);
    ASSERT_EQ(g.height, 64 + 8 + 32);
    ASSERT_EQ(g.samples.size(), size_t(g.width) * g.height);
    int x0 = g.width, y0 = g.height, x1 = -1, y1 = -1;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            if (uint8_t(g.samples[size_t(y) * g.width + x]) < 128)
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    EXPECT_EQ(y0, shown.top);
    EXPECT_EQ(x0, shown.left);
    EXPECT_EQ(g.width - 1 - x1, shown.right);
    EXPECT_EQ(g.height - 1 - y1, shown.bottom);
}
