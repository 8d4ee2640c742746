// The run with the real per-file steps over two views, judged by ImageMagick.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/TBatchRun.h"
#include "app/TViewFileSteps.h"
#include "codecs/IEInitialize.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEDibBitmap.h"
#include "imaging/TIEGlobalSettings.h"
#include "views/TImageProc.h"
#include "views/TImageView.h"
#include "tests/support/QuietRunHost.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace quillet::test;
using ::testing::ElementsAre;

namespace {

// "W H" and the colour of a few pixels, as ImageMagick reads the file.
std::string Probe(const fs::path& file, const std::string& format) {
    return RunCommand("convert " + Quote(file) + " -format '" + format + "' info: 2>/dev/null");
}

struct ViewStepsTest : ::testing::Test {
    static void SetUpTestSuite() {
        IERegisterBuiltinFileFormats();
        IERegisterBuiltinCodecs();
    }
    TempDir dir;
    TImageView view1, view2;
    TBorderSettings settings;
    TViewFileSteps steps{view1, view2, [this] { return settings; }};
    TQuietRunHost host;
    std::vector<std::string> fileList;
};

}  // namespace

TEST_F(ViewStepsTest, RunBordersEveryImageInPlaceAndLeavesTheRestAlone) {
    const fs::path photo = TestDataDir() / "pillow/hopper.jpg";  // 128 x 128 colour
    fs::create_directories(dir / "sub");
    fs::copy_file(photo, dir / "a.jpg");
    fs::copy_file(TestDataDir() / "pillow/hopper_gray.jpg", dir / "sub/B.JPG");
    const std::string full = ReadFileBytes(photo);
    const std::string cut = full.substr(0, full.size() / 2);  // data ends inside the scan
    WriteFileBytes(dir / "cut.jpg", cut);
    WriteFileBytes(dir / "junk.jpg", "this is no image");
    WriteFileBytes(dir / "notes.txt", "keep me");

    settings = {1, 2, 3, 4, /*uniform=*/false, /*red=*/0x0000FF};
    TBatchRun run(steps, host);
    TRunSummary s = run.Run(dir.path().string(), fileList);

    EXPECT_EQ(s.processed, 2);
    EXPECT_EQ(s.skipped, 2);
    EXPECT_THAT(host.SkippedNames(), ElementsAre("damaged cut.jpg", "failed junk.jpg"));
    EXPECT_THAT(host.messages, ElementsAre("加框处理完成", "有 2 个文件无法读取或已损坏，未作修改"));
    // 128 + left 2 + right 3, 128 + top 1 + bottom 4; the image starts at (2, 1).
    EXPECT_EQ(Probe(dir / "a.jpg", "%w %h"), "133 133");
    EXPECT_EQ(Probe(dir / "sub/B.JPG", "%w %h"), "133 133");
    std::string corner = Probe(dir / "a.jpg", "%[fx:int(255*p{0,0}.r)] %[fx:int(255*p{0,0}.g)]");
    int r = 0, g = 0;
    ASSERT_EQ(sscanf(corner.c_str(), "%d %d", &r, &g), 2) << corner;
    EXPECT_GT(r, 230);  // red within JPEG error
    EXPECT_LT(g, 25);
    // Files that did not load, and other files, keep every byte.
    EXPECT_EQ(ReadFileBytes(dir / "cut.jpg"), cut);
    EXPECT_EQ(ReadFileBytes(dir / "junk.jpg"), "this is no image");
    EXPECT_EQ(ReadFileBytes(dir / "notes.txt"), "keep me");
}

TEST_F(ViewStepsTest, UniformWidthAndAGoodLoadAfterADamagedOne) {
    const fs::path photo = TestDataDir() / "pillow/hopper.jpg";
    const std::string full = ReadFileBytes(photo);
    WriteFileBytes(dir / "cut.jpg", full.substr(0, full.size() / 2));
    fs::copy_file(photo, dir / "good.jpg");
    settings = {9, 5, 9, 9, /*uniform=*/true, clWhite};
    EXPECT_EQ(steps.LoadFile((dir / "cut.jpg").string()), TLoadOutcome::damaged);
    ASSERT_EQ(steps.LoadFile((dir / "good.jpg").string()), TLoadOutcome::loaded);
    steps.ComposeBorder();
    ASSERT_TRUE(steps.SaveFile((dir / "good.jpg").string()).saved);
    EXPECT_EQ(Probe(dir / "good.jpg", "%w %h"), "138 138");  // left width on every edge
}

// The run's cap on decoded size reaches every load: one byte under the
// image's size leaves the file alone as too large, the size itself loads.
TEST_F(ViewStepsTest, TheRunsImageCapDecidesEachLoad) {
    const fs::path photo = CopyTestDataFile("pillow/hopper.jpg", dir.path());  // 128 x 128 RGB
    int64_t cap = 128 * 128 * 3 - 1;
    TViewFileSteps capped{view1, view2, [this] { return settings; }, [&cap] { return cap; }};
    EXPECT_EQ(capped.LoadFile(photo.string()), TLoadOutcome::tooLarge);
    cap += 1;
    EXPECT_EQ(capped.LoadFile(photo.string()), TLoadOutcome::loaded);
    // A gray JPEG loads as one byte a pixel, but the run widens it to RGB:
    // the cap counts the RGB copy.
    const fs::path gray = dir / "gray.jpg";
    RunCommand("convert -size 64x48 plasma: ppm:- | cjpeg -grayscale -outfile " + Quote(gray));
    cap = 64 * 48 * 3 - 1;
    EXPECT_EQ(capped.LoadFile(gray.string()), TLoadOutcome::tooLarge);
    cap += 1;
    EXPECT_EQ(capped.LoadFile(gray.string()), TLoadOutcome::loaded);
    IEGlobalSettings().maxImageBytes = kIEDefaultMaxImageBytes;
}

// A run without a window keeps one pixel block from file to file and loads
// each photo into the room of its border. The files it writes are those of a
// run that allocates afresh and moves rows, whatever the order of sizes and
// storages: a larger photo after a smaller one, gray, CMYK (memory storage),
// a TIFF of two pages of different sizes, a photo stored turned (its border
// lies on other stored edges than the room), a smaller one last.
TEST_F(ViewStepsTest, AKeptPixelBlockWritesTheSameFilesAsFreshOnes) {
    const fs::path data = TestDataDir() / "pillow";
    const fs::path fresh = dir / "fresh", kept = dir / "kept";
    fs::create_directories(fresh);
    const std::string hopper = Quote(data / "hopper.jpg");
    fs::copy_file(data / "hopper.jpg", fresh / "a.jpg");
    RunCommand("convert " + hopper + " -resize 300x200! -quality 90 " + Quote(fresh / "b.jpg"));
    fs::copy_file(data / "hopper_gray.jpg", fresh / "c.jpg");
    RunCommand("convert " + hopper + " \\( " + hopper + " -resize 200x150! \\) -compress lzw " +
               Quote(fresh / "d.tif"));
    RunCommand("convert " + hopper + " -resize 420x310! -quality 85 " + Quote(fresh / "e.jpg"));
    fs::copy_file(data / "pil_sample_cmyk.jpg", fresh / "f.jpg");
    RunCommand("convert " + hopper + " -resize 64x48! " + Quote(fresh / "g.jpg"));
    fs::copy_file(data / "hopper_orientation_6.jpg", fresh / "h.jpg");
    fs::copy(fresh, kept);
    settings = {3, 7, 2, 5, /*uniform=*/false, /*red=*/0x0000FF};

    TBatchRun(steps, host).Run(fresh.string(), fileList);
    {
        TImageView source, target;
        TViewFileSteps keeping{source, target, [this] { return settings; }};
        keeping.SetMoveImage(true);
        target.GetImageProc()->SetUndoLimit(0);  // as quillet-batch: one enlargement, not four
        TQuietRunHost keptHost;
        const TRunSummary s = TBatchRun(keeping, keptHost).Run(kept.string(), fileList);
        EXPECT_EQ(s.processed, 8);
        // The largest bordered photo's block waits for the next file.
        target.GetBitmap()->FreeImage(true);
        EXPECT_GE(TIEDibBitmap::KeptBlockBytes(), size_t{(420 + 9) * 3 + 1} * (310 + 8));
    }
    EXPECT_EQ(TIEDibBitmap::KeptBlockBytes(), 0u);  // given back with the steps
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.tif", "e.jpg", "f.jpg", "g.jpg", "h.jpg"})
        EXPECT_EQ(ReadFileBytes(kept / name), ReadFileBytes(fresh / name)) << name;
    EXPECT_EQ(Probe(kept / "d.tif", "%w %h,"), "137 136,209 158,");
}
