// CMYK and YCCK files keep their ink: samples go to libjpeg as they are, the
// border is drawn in ink, and the Adobe marker follows the original. libjpeg
// encoding the same samples is the judge.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>

#include "tests/jpeg/JpegRunSupport.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/jpeg/LibjpegCmyk.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace quillet::test;

namespace {

// Stored samples are inverted ink (255 = none), as Adobe files keep them.
// C128 M128 Y128 K0: a gray made of three inks.
constexpr uint8_t kThreeInkGray[4] = {127, 127, 127, 255};
// The canvas fill's ink for red (0x0000FF): no cyan, full magenta and
// yellow, no black.
constexpr uint8_t kRedInk[4] = {255, 0, 0, 255};

// Three-ink gray on the left half, varied ink (rich black included) on the right.
TCmykImage InkPattern(int w, int h) {
    TCmykImage img;
    img.width = w, img.height = h;
    img.samples.resize(size_t(w) * h * 4);
    img.ok = true;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = const_cast<uint8_t*>(img.At(x, y));
            if (x < w / 2) {
                std::memcpy(p, kThreeInkGray, 4);
            } else if (y < 8) {
                const uint8_t richBlack[4] = {100, 150, 150, 0};
                std::memcpy(p, richBlack, 4);
            } else {
                p[0] = uint8_t(x * 5), p[1] = uint8_t(y * 7), p[2] = uint8_t((x + y) * 3), p[3] = uint8_t(255 - x * y);
            }
        }
    return img;
}

void ToBitmap(const TCmykImage& img, TIEBitmap& bmp) {
    ASSERT_TRUE(bmp.Allocate(img.width, img.height, ieCMYK));
    for (int y = 0; y < img.height; ++y) std::memcpy(bmp.GetRow(y), img.At(0, y), size_t(img.width) * 4);
}

std::string AdobePayload(uint8_t transform) {
    return std::string("Adobe\0\x64\0\0\0\0", 11) + char(transform);
}

// The transform byte of every APP14 Adobe segment, in file order.
std::string AdobeTransforms(const std::string& jpeg) {
    std::string t;
    for (const TSegment& s : JpegSegments(jpeg))
        if (s.code == 0xEE && s.payload.size() >= 12 && s.payload.compare(0, 5, "Adobe") == 0)
            t += char('0' + s.payload[11]);
    return t;
}

// Every pixel's four samples equal; names the first that differs.
::testing::AssertionResult SameSamples(const TCmykImage& a, const TCmykImage& b) {
    if (!a.ok || !b.ok) return ::testing::AssertionFailure() << "not decoded";
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure() << a.width << "x" << a.height << " vs " << b.width << "x" << b.height;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (std::memcmp(a.At(x, y), b.At(x, y), 4) != 0)
                return ::testing::AssertionFailure() << "first difference at " << x << "," << y;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(WriteJpeg, CmykSamplesGoToTheLibraryAsTheyAreWithTheAdobeMarkerOnlyWhereNeeded) {
    struct Case {
        TIOJPEGColorSpace space;
        int recordTransform;  // the loaded file's Adobe transform; -1: it had none
        const char* written;  // transforms of the Adobe markers written
    } cases[] = {
        {jcCmyk, 0, "0"},
        {jcCmyk, -1, ""},
        {jcYcck, 2, "2"},
        {jcYcck, -1, "2"},  // YCCK cannot be told from CMYK without it
        {jcCmyk, 2, "0"},   // the code says what is written, not what was read
    };
    const TCmykImage ink = InkPattern(40, 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.space) << " " << c.recordTransform);
        TIEBitmap bmp;
        ToBitmap(ink, bmp);
        TIOParamsVals params;
        params.jpeg.jpegColorSpace = c.space;
        if (c.recordTransform >= 0) {
            const std::string adobe = AdobePayload(uint8_t(c.recordTransform));
            params.jpeg.jpegMarkers.AddMarker(0xEE, reinterpret_cast<const uint8_t*>(adobe.data()), int(adobe.size()));
        }
        bool aborted = true;
        const std::string out = SaveJpegBytes(bmp, params, &aborted);
        ASSERT_FALSE(aborted);
        EXPECT_EQ(AdobeTransforms(out), c.written);
        const TCmykImage ours = LibjpegDecodeCmyk(out);
        const J_COLOR_SPACE target = c.space == jcCmyk ? JCS_CMYK : JCS_YCCK;
        EXPECT_EQ(ours.stored, target);
        const TCmykImage reference = LibjpegDecodeCmyk(LibjpegEncodeCmyk(ink, target, 80, true));
        EXPECT_TRUE(SameSamples(ours, reference));
        // The caller's bitmap is neither converted nor changed.
        ASSERT_EQ(bmp.PixelFormat(), ieCMYK);
        for (int y = 0; y < ink.height; ++y) ASSERT_EQ(std::memcmp(bmp.GetRow(y), ink.At(0, y), 40 * 4), 0) << y;
    }
}

TEST(WriteJpeg, CmykBitmapForAThreeComponentFileGoesThroughRgb) {
    TCmykImage red;
    red.width = 16, red.height = 16, red.ok = true;
    red.samples.resize(16 * 16 * 4);
    for (size_t i = 0; i < red.samples.size(); i += 4) std::memcpy(&red.samples[i], kRedInk, 4);
    TIEBitmap bmp;
    ToBitmap(red, bmp);
    TIOParamsVals params;  // YCbCr
    const std::string out = SaveJpegBytes(bmp, params);
    EXPECT_EQ(JpegFrame(out).components, 3);
    TempDir dir;
    WriteFileBytes(dir / "red.jpg", out);
    const TPnm p = DecodeWithDjpeg(dir / "red.jpg");
    ASSERT_TRUE(p.ok);
    EXPECT_NEAR(p.samples[0], 255, 4);
    EXPECT_NEAR(p.samples[1], 0, 4);
    EXPECT_NEAR(p.samples[2], 0, 4);
    EXPECT_EQ(bmp.PixelFormat(), ieCMYK);
}

namespace {

std::string ExifAdobeTransform(const fs::path& f) {
    return RunCommand("exiftool -s -s -s -ColorTransform " + Quote(f));
}

}  // namespace

TEST(CmykRun, InkIsWrittenBackAsItWasAndTheBorderIsInk) {
    TempDir dir;
    // Pillow writes Adobe CMYK (transform 0) from ink values; the left half is
    // C128 M128 Y128 K0.
    int status = 0;
    RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image\n"
               "im = Image.new('CMYK', (96, 64), (128, 128, 128, 0))\n"
               "for y in range(64):\n"
               "    for x in range(48, 96):\n"
               "        im.putpixel((x, y), ((x * 5) % 256, (y * 7) % 256, ((x + y) * 3) % 256, (x * y) % 256))\n"
               "im.save(sys.argv[1], quality=90)\n"
               "Image.new('L', (32, 32), 200).save(sys.argv[2])\" " +
                   Quote(dir / "adobe.jpg") + " " + Quote(dir / "gray.jpg"),
               &status);
    ASSERT_EQ(status, 0);
    // The same ink as YCCK (Adobe transform 2) and as CMYK without any marker.
    const TCmykImage ink = LibjpegDecodeCmyk(ReadFileBytes(dir / "adobe.jpg"));
    ASSERT_TRUE(ink.ok);
    WriteFileBytes(dir / "ycck.jpg", LibjpegEncodeCmyk(ink, JCS_YCCK, 90, true));
    WriteFileBytes(dir / "plain.jpg", LibjpegEncodeCmyk(ink, JCS_CMYK, 90, false));

    struct Case {
        const char* file;
        J_COLOR_SPACE space;
        const char* transform;  // as exiftool names it, before and after
    } cases[] = {
        {"adobe.jpg", JCS_CMYK, "Unknown (RGB or CMYK)\n"},
        {"ycck.jpg", JCS_YCCK, "YCCK\n"},
        {"plain.jpg", JCS_CMYK, ""},
    };
    TCmykImage before[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        before[i] = LibjpegDecodeCmyk(ReadFileBytes(dir / cases[i].file));
        ASSERT_EQ(ExifAdobeTransform(dir / cases[i].file), cases[i].transform) << cases[i].file;
    }

    TBorderSettings s;
    s.top = 3, s.left = 5, s.right = 2, s.bottom = 9;
    s.color = 0x0000FF;  // red
    TRun run(s);
    const TRunSummary sum = run.Go(dir.path());
    EXPECT_EQ(sum.processed, 4) << ::testing::PrintToString(run.host.SkippedNames());

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        const std::string out = ReadFileBytes(dir / c.file);
        EXPECT_EQ(ExifAdobeTransform(dir / c.file), c.transform);
        const TCmykImage ours = LibjpegDecodeCmyk(out);
        EXPECT_EQ(ours.stored, c.space);
        // What libjpeg makes of the loaded samples bordered in ink, at the
        // record's quality (80) and the library's sampling for that space.
        const TCmykImage bordered = PlaceOnCanvas(before[i], 3, 5, 2, 9, kRedInk);
        const TCmykImage reference = LibjpegDecodeCmyk(LibjpegEncodeCmyk(bordered, c.space, 80, true));
        EXPECT_TRUE(SameSamples(ours, reference));
        // The three-ink gray, away from the border and the other half, is
        // still C128 M128 Y128 K0 for ImageMagick (which reports ink).
        const std::string area = RunCommand("convert " + Quote(dir / c.file) + " -crop 16x32+21+19 -depth 8 cmyk:-");
        ASSERT_EQ(area.size(), 16u * 32 * 4);
        for (size_t p = 0; p < area.size(); p += 4)
            ASSERT_EQ(area.substr(p, 4), std::string("\x80\x80\x80\x00", 4)) << "pixel " << p / 4;
    }
    // A gray file is bordered in RGB as before: red becomes its gray (about 76).
    const TPnm gray = DecodeWithDjpeg(dir / "gray.jpg");
    ASSERT_TRUE(gray.ok);
    EXPECT_EQ(gray.channels, 1);
    ASSERT_EQ(gray.width, 39);
    EXPECT_NEAR(gray.samples[0], 76, 3);
    EXPECT_NEAR(gray.samples[size_t(20) * 39 + 20], 200, 3);
}
