// Headers that claim huge images are refused from the header alone, before
// anything large is allocated; an image within the cap loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "codecs/IEInitialize.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "imaging/IEImageSizeCap.h"
#include "imaging/TIEBitmap.h"
#include "tests/imageio/TiffReadSupport.h"
#include "tests/support/HostileHeaders.h"
#include "views/TImageView.h"

using namespace quillet::test;
using ::testing::HasSubstr;

namespace {

struct TLoad {
    bool loaded;
    std::string tooLarge;
    int width;  // of the bitmap: 0 when nothing was allocated
};

// A load through the front, as a run makes it (native pixel formats).
TLoad LoadThroughFront(const std::filesystem::path& file) {
    IEInitialize();
    TImageView view;
    TImageIO& io = *view.GetImageIO();
    io.SetNativePixelFormat(true);
    const TLoadResult result = io.Load(file.string(), TLoadOptions{});
    return {!io.Aborting(), result.status == TLoadStatus::tooLarge ? result.reason : std::string(),
            io.Bitmap() ? io.Bitmap()->Width() : 0};
}

constexpr int64_t kTestCap = int64_t{64} << 20;

}  // namespace

TEST(ImageSizeCap, DecodedBytesAreRowsOfTheFormatPlusAlpha) {
    const struct {
        int64_t width, height;
        TIEPixelFormat format;
        bool alpha;
        int64_t bytes;
    } cases[] = {
        {65000, 65000, ie24RGB, false, int64_t{195000} * 65000},
        {65000, 65000, ie8g, false, int64_t{65000} * 65000},
        {100000, 100000, ie1g, false, int64_t{12500} * 100000},  // 100000 bits: 3125 words
        {10, 3, ie1g, false, 12},                                 // rows padded to 4 bytes
        {10, 3, ie24RGB, true, (32 + 12) * 3},                    // alpha rows padded too
        {7, 2, ieCMYK, false, 56},
        {7, 2, ieRGB48, false, 88},
        {0, 100, ie24RGB, false, 0},
        {int64_t{1} << 32, int64_t{1} << 32, ieRGB48, true, INT64_MAX},  // saturates
    };
    for (const auto& c : cases)
        EXPECT_EQ(IEDecodedImageBytes(c.width, c.height, c.format, c.alpha), c.bytes)
            << c.width << " x " << c.height << " format " << int(c.format);
}

TEST(ImageSizeCap, HostileHeadersAreRefusedUnderACap) {
    TempDir dir;
    const TImageCapScope cap(kTestCap);
    WriteJpegClaiming(dir / "a.jpg", 65000, 65000);
    WriteJpegClaiming(dir / "b.jpg", 30000, 30000);
    WriteTiffClaiming(dir / "c.tif", 100000, 100000);
    WriteTiffClaiming(dir / "d.tif", 100000, 100000, 1);
    for (const char* name : {"a.jpg", "b.jpg", "c.tif", "d.tif"}) {
        const auto start = std::chrono::steady_clock::now();
        const TLoad r = LoadThroughFront(dir / name);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
        EXPECT_FALSE(r.loaded) << name;
        EXPECT_THAT(r.tooLarge, HasSubstr("image too large: ")) << name;
        EXPECT_THAT(r.tooLarge, HasSubstr("above the cap of 67108864 bytes")) << name;
        EXPECT_EQ(r.width, 0) << name;
    }
}

// With the default cap (4 GiB) the claims are refused before anything is
// touched: the 65000 x 65000 JPEG is above it, and the bilevel TIFF (1.25 GB
// decoded, under it) claims rows its 1 KB of data cannot hold.
TEST(ImageSizeCap, DefaultCapRefusesWithoutAllocating) {
    ASSERT_EQ(IEGlobalSettings().maxImageBytes, int64_t{4} << 30);
    TempDir dir;
    WriteJpegClaiming(dir / "a.jpg", 65000, 65000);
    WriteTiffClaiming(dir / "b.tif", 100000, 100000, 1);
    WriteTiffClaiming(dir / "c.tif", 20000, 20000);  // 400 MB of gray from 1 KB
    const struct {
        const char* name;
        const char* why;
    } cases[] = {{"a.jpg", "above the cap"}, {"b.tif", "for its file"}, {"c.tif", "for its file"}};
    for (const auto& c : cases) {
        IEInitialize();
        ResetPeakResident();
        const int64_t before = PeakResidentBytes();
        ASSERT_GT(before, 0);
        const TLoad r = LoadThroughFront(dir / c.name);
        EXPECT_LT(PeakResidentBytes() - before, int64_t{100} << 20) << c.name;
        EXPECT_FALSE(r.loaded) << c.name;
        EXPECT_THAT(r.tooLarge, HasSubstr(c.why)) << c.name;
    }
}

// The cap counts the bitmap the load allocates, alpha channel included: an
// image of exactly the cap loads, one byte less refuses it.
TEST(ImageSizeCap, AnImageJustUnderTheCapLoads) {
    TempDir dir;
    Tool("convert -size 64x48 plasma: ppm:- | cjpeg -outfile " + Quote(dir / "a.jpg"));
    Tool("convert -size 40x30 plasma: -alpha set -channel A -evaluate set 50% +channel -depth 8 " +
         Quote(dir / "b.tif"));
    const struct {
        const char* name;
        int64_t bytes;
    } cases[] = {{"a.jpg", 64 * 3 * 48}, {"b.tif", 40 * 3 * 30 + 40 * 30}};
    for (const auto& c : cases) {
        {
            const TImageCapScope cap(c.bytes);
            const TLoad r = LoadThroughFront(dir / c.name);
            EXPECT_TRUE(r.loaded) << c.name << ": " << r.tooLarge;
            EXPECT_EQ(r.tooLarge, "") << c.name;
        }
        const TImageCapScope cap(c.bytes - 1);
        const TLoad r = LoadThroughFront(dir / c.name);
        EXPECT_FALSE(r.loaded) << c.name;
        EXPECT_THAT(r.tooLarge, HasSubstr("needs " + std::to_string(c.bytes) + " bytes")) << c.name;
    }
}

// A cut file keeps the rows it has; only a claim far beyond its data is
// refused.
TEST(ImageSizeCap, AShortUncompressedPageStillLoadsDamagedWhenTheGapIsSmall) {
    const std::string bytes = [] {
        TempDir dir;
        return WriteTiffClaiming(dir / "a.tif", 200, 200);  // 40000 bytes claimed, 1024 held
    }();
    auto r = ReadTiffBytes(bytes, Native);
    EXPECT_FALSE(r->aborted);
    EXPECT_TRUE(r->Damaged());
    EXPECT_NE(r->result.status, TLoadStatus::tooLarge);
    EXPECT_EQ(r->bitmap.Width(), 200);
}
