// The decode core on its own, with no record: what it delivers and what it
// refuses, told through the load result and judged against djpeg. And the
// TIFF reader's JPEG pages, which call it, leaving the record's JPEG
// settings alone.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/IEInitialize.h"
#include "codecs/jpeg/JpegDecodeCore.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TImageIO.h"
#include "imaging/IEImageSizeCap.h"
#include "imaging/TIEGlobalSettings.h"
#include "tests/jpeg/JpegDamageFixtures.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

// Decodes with the request alone, with no TImageIO record involved, and gives each call a fresh
// progress record.
TLoadResult Decode(const std::string& bytes, const TJpegDecodeRequest& request, TIEBitmap& bitmap) {
    TIEMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TProgressRec progress;
    return DecodeJpegStream(s, request, bitmap, progress);
}

// Rows [from, to) of a B, G, R bitmap against djpeg's R, G, B samples.
bool SameRows(TIEBitmap& bmp, const TPnm& ref, int from, int to) {
    // The bitmap holds B, G, R and djpeg gives R, G, B, so bitmap byte c is compared with sample 2
    // - c; blue at 0 is checked against djpeg's third sample.
    for (int y = from; y < to; ++y) {
        const uint8_t* row = bmp.GetRow(y);
        for (int x = 0; x < ref.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (row[3 * x + c] != ref.samples[(size_t(y) * ref.width + x) * 3 + (2 - c)]) return false;
    }
    return true;
}

// True when every byte from row from to the last row is zero; a from at or past Height() checks
// nothing and gives true.
bool RowsClear(TIEBitmap& bmp, int from) {
    for (int y = from; y < bmp.Height(); ++y) {
        const uint8_t* row = bmp.GetRow(y);
        for (int i = 0; i < bmp.Width() * 3; ++i)
            if (row[i] != 0) return false;
    }
    return true;
}

}  // namespace

TEST(JpegDecodeCore, CutDataIsDamagedAndDeliversTheRowsDjpegGives) {
    TempDir dir;
    const std::string whole = CjpegGradient(96, 256);
    // Keeping half the bytes cuts the file inside its scan, so decoding runs out partway down the
    // picture.
    const std::string cut = whole.substr(0, whole.size() / 2);
    WriteFileBytes(dir / "cut.jpg", cut);
    const TPnm djpeg = DecodeWithDjpeg(dir / "cut.jpg", "", true);
    ASSERT_TRUE(djpeg.ok);
    // djpeg still reports all 256 rows of the cut file, and the core must match that height.
    ASSERT_EQ(djpeg.height, 256);

    // Without a stop: every row, as djpeg decodes them, and damaged.
    TIEBitmap all;
    // A default request does not stop on damage, so every row is delivered even past the cut.
    const TLoadResult everything = Decode(cut, TJpegDecodeRequest{}, all);
    EXPECT_EQ(everything.status, TLoadStatus::damaged) << everything.reason;
    EXPECT_EQ(everything.rows, djpeg.height);
    EXPECT_NE(everything.reason.find("damaged"), std::string::npos) << everything.reason;
    ASSERT_EQ(all.Height(), djpeg.height);
    EXPECT_TRUE(SameRows(all, djpeg, 0, djpeg.height));

    // Stopped at the damage: the rows before it, as djpeg gave them, the
    // rest cleared.
    TJpegDecodeRequest stop;
    stop.load.stopOnDamage = true;
    TIEBitmap some;
    const TLoadResult stopped = Decode(cut, stop, some);
    EXPECT_EQ(stopped.status, TLoadStatus::damaged) << stopped.reason;
    EXPECT_GT(stopped.rows, 0);
    EXPECT_LT(stopped.rows, djpeg.height);
    // The bitmap keeps its full height when decoding stops early, and only the rows from
    // stopped.rows on are cleared to zero.
    ASSERT_EQ(some.Height(), djpeg.height);
    EXPECT_TRUE(SameRows(some, djpeg, 0, static_cast<int>(stopped.rows)));
    EXPECT_TRUE(RowsClear(some, static_cast<int>(stopped.rows)));
}

TEST(JpegDecodeCore, ALoadsOwnCapRefusesBeforeAnythingIsAllocated) {
    const std::string baseline = CjpegGradient(96, 64), progressive = CjpegFixture("-progressive");
    // Both pictures are 96 x 64 at 24 bits, so the two sizes are equal; the progressive file needs
    // more only for what the library keeps beside the bitmap.
    const int64_t baselineBytes = IEDecodedImageBytes(96, 64, ie24RGB, false);
    const int64_t progressiveBytes = IEDecodedImageBytes(96, 64, ie24RGB, false);
    // The baseline pair pins the limit to the bitmap size exactly: one byte less is refused, and
    // the exact size loads.
    const struct {
        const char* what;
        const std::string& bytes;
        int64_t cap;
        TLoadStatus status;
    } cases[] = {
        {"baseline, one byte under its bitmap", baseline, baselineBytes - 1, TLoadStatus::tooLarge},
        {"baseline, its bitmap exactly", baseline, baselineBytes, TLoadStatus::loaded},
        // The library keeps every coefficient of a progressive image beside it.
        {"progressive, its bitmap but not the coefficients", progressive, progressiveBytes, TLoadStatus::tooLarge},
        {"progressive, room for both", progressive, progressiveBytes * 4, TLoadStatus::loaded},
    };
    // Saved so the last check can show that a request's own cap leaves the process-wide setting as
    // it was.
    const int64_t processCap = IEGlobalSettings().maxImageBytes;
    for (const auto& c : cases) {
        TJpegDecodeRequest request;
        request.load.maxImageBytes = c.cap;
        TIEBitmap bmp;
        const TLoadResult r = Decode(c.bytes, request, bmp);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.reason;
        if (c.status == TLoadStatus::tooLarge) {
            // rfind at position 0 tests that the reason starts with the phrase.
            EXPECT_EQ(r.reason.rfind("image too large", 0), 0u) << r.reason;
            // An empty bitmap after a refusal shows the size check comes before anything is
            // allocated.
            EXPECT_TRUE(bmp.IsEmpty()) << c.what;
        } else {
            EXPECT_EQ(r.rows, bmp.Height()) << c.what;
        }
    }
    EXPECT_EQ(IEGlobalSettings().maxImageBytes, processCap) << "a load's cap is its own";
}

TEST(JpegDecodeCore, JpegTiffPagesLeaveTheRecordsJpegSettingsAlone) {
    TempDir dir;
    const struct {
        const char* what;
        const char* make;
    } cases[] = {
        {"JPEG strips", "convert rose: r.tif && tiffcp -c jpeg -r 16 r.tif t.tif"},
        {"JPEG tiles", "convert rose: r.tif && tiffcp -c jpeg -t -w 16 -l 16 r.tif t.tif"},
    };
    IEInitialize();
    for (const auto& c : cases) {
        // Old files are removed first, so a failing command cannot leave the previous case's t.tif
        // to be loaded.
        RunCommand("cd " + Quote(dir.path()) + " && rm -f r.tif t.tif && " + c.make);
        TImageIO io;
        // These are settings a JPEG file load would use; the TIFF pages must neither apply them
        // nor overwrite them.
        io.Params().jpeg.jpegColorSpace = jcCmyk;
        io.Params().jpeg.jpegProgressive = true;
        io.Params().jpeg.jpegScale = jscHalf;
        ASSERT_TRUE(io.LoadFile((dir / "t.tif").string(), -1)) << c.what;
        // ImageMagick's built-in rose is 70 pixels wide, so 70 shows the record's half scale was
        // not applied.
        EXPECT_EQ(io.Bitmap()->Width(), 70) << c.what << ": the page at full scale";
        EXPECT_EQ(io.Params().jpeg.jpegColorSpace, jcCmyk) << c.what;
        EXPECT_TRUE(io.Params().jpeg.jpegProgressive) << c.what;
        EXPECT_EQ(io.Params().jpeg.jpegScale, jscHalf) << c.what;
    }
}
