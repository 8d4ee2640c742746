// The whole run on .JPG files through the real views and front: border,
// colour, re-encoding, metadata, and damaged files left untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/jpeg/JpegDamageFixtures.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

TEST(JpegWholeRun, BordersEveryJpgAndKeepsSpaceModeDensityAndMarkers) {
    TempDir dir;
    // The copies sit in a subfolder under an upper-case extension, so the run has to walk into
    // subfolders and accept ".JPG" for the counts below to hold.
    std::filesystem::create_directories(dir / "sub");
    // Every whole JPEG of the test data: camera, editor and tool files.
    const char* files[] = {"hopper.jpg",          "hopper_gray.jpg",   "pil_sample_cmyk.jpg",      "iptc.jpg",
                           "icc_profile_big.jpg", "xmp_padded.jpg",    "flower.jpg",               "app13.jpg",
                           "exif-72dpi-int.jpg",  "exif_gps.jpg",      "hopper_orientation_6.jpg", "jfif_unit_cm.jpg",
                           "junk_jpeg_header.jpg", "multiple_exif.jpg", "pil_sample_rgb.jpg"};
    for (const char* f : files) {
        const auto p = CopyTestDataFile(std::string("pillow/") + f, dir.path() / "sub");
        // The stem drops the last four characters, so "hopper.jpg" becomes "sub/hopper.JPG"; the
        // untouched originals keep their names in orig.
        std::filesystem::rename(p, dir / "sub" / (std::string(f).substr(0, std::string(f).size() - 4) + ".JPG"));
    }
    TempDir orig;
    for (const char* f : files) CopyTestDataFile(std::string("pillow/") + f, orig.path());

    TBorderSettings s;
    s.left = 3;
    s.uniform = true;
    s.color = 0x0000FF;  // red
    TRun run(s);
    const TRunSummary sum = run.Go(dir.path());
    // All 15 names must be processed and none skipped, including the junk-header, CMYK and
    // multiple-EXIF files.
    EXPECT_EQ(sum.processed, int(std::size(files)));
    EXPECT_EQ(sum.skipped, 0);

    for (const char* f : files) {
        const std::string stem = std::string(f).substr(0, std::string(f).size() - 4);
        const auto before = orig / f;
        const auto after = dir / "sub" / (stem + ".JPG");
        const std::string a = ReadFileBytes(before), b = ReadFileBytes(after);
        const TFrameInfo fa = JpegFrame(a), fb = JpegFrame(b);
        EXPECT_EQ(fb.components, fa.components) << f;
        // 0xC2 is the progressive SOF, so a progressive input must stay progressive and a baseline
        // one baseline.
        EXPECT_EQ(fb.sof == 0xC2, fa.sof == 0xC2) << f << " progressive mode";
        // identify prints one "width height colorspace" line per file, before first, and the
        // stream below reads both lines in that order.
        const std::string dims = RunCommand("identify -format '%w %h %[colorspace]\\n' " + Quote(before) + " " + Quote(after));
        std::istringstream in(dims);
        int w0, h0, w1, h1;
        std::string c0, c1;
        in >> w0 >> h0 >> c0 >> w1 >> h1 >> c1;
        // A uniform border of 3 adds 3 pixels on each side, so each dimension grows by 6.
        EXPECT_EQ(w1, w0 + 6) << f;
        EXPECT_EQ(h1, h0 + 6) << f;
        EXPECT_EQ(c1, c0) << f;
        if (fa.components == 3) {
            const TPnm p = DecodeWithDjpeg(after);
            ASSERT_TRUE(p.ok) << f;
            // The index assumes three samples per pixel, which is why only three-component files
            // are sampled; with width 100 it is (100 + 1) * 3 = 303.
            const size_t i = (size_t(1) * p.width + 1) * 3;  // (1, 1) lies in the border
            // The tolerance of 24 allows for lossy coding at the sharp edge between the border and
            // the picture.
            EXPECT_NEAR(p.samples[i], 255, 24) << f;
            EXPECT_NEAR(p.samples[i + 1], 0, 24) << f;
            EXPECT_NEAR(p.samples[i + 2], 0, 24) << f;
        }
        // Every tag exiftool reads comes back with its value, the resolution
        // of each block included, and a file without a JFIF header gets none.
        EXPECT_THAT(MetaDiff(before, after), ::testing::IsEmpty()) << f;
        // A JFIF header is written only where the original had one, so files without it stay
        // without it.
        EXPECT_EQ(HasJfifHeader(b), HasJfifHeader(a)) << f;
    }
}

TEST(JpegWholeRun, DamagedAndForeignFilesAreLeftByteForByte) {
    TempDir dir;
    const std::string hopper = ReadFileBytes(TestDataDir() / "pillow/hopper.jpg");
    // Keeping 70 % of hopper cuts the entropy-coded data short, leaving a datastream with no end
    // marker.
    const std::string cut = hopper.substr(0, hopper.size() * 7 / 10);
    WriteFileBytes(dir / "cut.JPG", cut);
    CopyTestDataFile("pillow/truncated_jpeg.jpg", dir.path());
    std::filesystem::rename(dir / "truncated_jpeg.jpg", dir / "t.jpg");
    WriteFileBytes(dir / "text.jpg", "just text, no image");
    WriteFileBytes(dir / "whole.jpg", hopper);
    TBorderSettings s;
    s.left = 2;
    s.uniform = true;
    TRun run(s);
    const TRunSummary sum = run.Go(dir.path());
    // Only whole.jpg is processed; the cut file, the truncated file and the text file are all
    // skipped.
    EXPECT_EQ(sum.processed, 1);
    EXPECT_EQ(sum.skipped, 3);
    EXPECT_EQ(ReadFileBytes(dir / "cut.JPG"), cut);
    EXPECT_EQ(ReadFileBytes(dir / "t.jpg"), ReadFileBytes(TestDataDir() / "pillow/truncated_jpeg.jpg"));
    EXPECT_EQ(ReadFileBytes(dir / "text.jpg"), "just text, no image");
    EXPECT_TRUE(ReadFileBytes(dir / "whole.jpg") != hopper) << "the whole file was bordered";
    int damaged = 0;
    for (const auto& [path, why] : run.host.skipped) damaged += why == TLoadOutcome::damaged;
    // Only the two broken JPEGs count as damaged; the text file is skipped for another outcome.
    EXPECT_EQ(damaged, 2);
}

TEST(JpegWholeRun, CorruptDataIsLeftByteForByteAndHarmlessWarningsAreBordered) {
    TempDir dir;
    const std::vector<TJpegCase> damaged = DamagedJpegs(), sound = SoundJpegsWithWarnings();
    for (size_t i = 0; i < damaged.size(); ++i)
        WriteFileBytes(dir / ("damaged" + std::to_string(i) + ".jpg"), damaged[i].bytes);
    for (size_t i = 0; i < sound.size(); ++i)
        WriteFileBytes(dir / ("sound" + std::to_string(i) + ".JPG"), sound[i].bytes);
    TBorderSettings s;
    s.left = 2;
    s.uniform = true;
    TRun run(s);
    const TRunSummary sum = run.Go(dir.path());
    EXPECT_EQ(sum.processed, int(sound.size()));
    EXPECT_EQ(sum.skipped, int(damaged.size()));
    EXPECT_EQ(sum.failed, 0);
    // Unlike the previous test, every skip here must be for damage, since all the skipped files
    // are JPEG fixtures.
    for (const auto& [path, why] : run.host.skipped) EXPECT_EQ(why, TLoadOutcome::damaged) << path;
    for (size_t i = 0; i < damaged.size(); ++i)
        EXPECT_EQ(ReadFileBytes(dir / ("damaged" + std::to_string(i) + ".jpg")), damaged[i].bytes) << damaged[i].what;
    for (size_t i = 0; i < sound.size(); ++i) {
        const TPnm p = DecodeWithDjpeg(dir / ("sound" + std::to_string(i) + ".JPG"));
        ASSERT_TRUE(p.ok) << sound[i].what;
        // Two border pixels on each side add 4, so each sound fixture is expected to be 96 by 64.
        EXPECT_EQ(p.width, 96 + 4) << sound[i].what << " was bordered";
        EXPECT_EQ(p.height, 64 + 4);
    }
}
