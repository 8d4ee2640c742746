// The process-wide settings' start values, the ICC holder's handle
// ownership, the allocation kinds and the alpha merge.
#include <gtest/gtest.h>

#include "tests/imaging/BitmapTestSupport.h"

using namespace quillet::test;

TEST(GlobalSettings, StartValues) {
    const TIEGlobalSettings& s = IEGlobalSettings();
    // Every call returns the same object.
    EXPECT_EQ(&s, &IEGlobalSettings());
    EXPECT_EQ(s.defaultDpiX, 300);
    EXPECT_EQ(s.defaultDpiY, 300);
    // The three weights add up to 100.
    EXPECT_EQ(s.grayWeightRed + s.grayWeightGreen + s.grayWeightBlue, 100);
    EXPECT_EQ(s.grayWeightGreen, 71);
    EXPECT_EQ(s.memoryThreshold, -1);
    EXPECT_TRUE(s.allowSegments);
    EXPECT_TRUE(s.allowFileFallback);
    EXPECT_EQ(s.memoryAllocationKind, 2);
    EXPECT_FALSE(s.colorManagement);
    EXPECT_EQ(s.colorProfileMode, 2);
    EXPECT_TRUE(s.useBuiltinCMYKProfile);
    EXPECT_EQ(s.annotationTag, 40101);
    EXPECT_EQ(s.quantizerMethod, iqmAuto);
}

namespace {
// Counts release callbacks; it is global, so the test resets it first.
int gReleased = 0;
void CountRelease(void*) { ++gReleased; }
}  // namespace

TEST(ICCHolder, HandleReleasedOnceAndNeverCopied) {
    gReleased = 0;
    int token1 = 0, token2 = 0;
    {
        TIEICC icc;
        const uint8_t bytes[] = {1, 2, 3};
        icc.LoadFromBuffer(bytes, 3);
        icc.SetApplied(true);
        icc.SetHandle(&token1, CountRelease);
        // A copy takes the bytes and the applied flag but not the handle, so only icc ever
        // releases one.
        TIEICC copy(icc);
        EXPECT_EQ(copy.Size(), 3u);
        EXPECT_TRUE(copy.IsApplied());
        EXPECT_EQ(copy.Handle(), nullptr);
        icc.SetHandle(&token1, CountRelease);  // the same handle again: kept
        EXPECT_EQ(gReleased, 0);
        // Loading new bytes releases the old handle and clears the applied flag.
        icc.LoadFromBuffer(bytes, 2);  // new bytes: the old handle goes
        EXPECT_EQ(gReleased, 1);
        EXPECT_FALSE(icc.IsApplied());
        icc.SetHandle(&token2, CountRelease);
        TIEBitmap a(1, 1, ie24RGB), b(1, 1, ie24RGB);
        a.ColorProfile() = icc;
        // Assigning a bitmap copies its profile without the handle, as a copy does.
        b.Assign(a);
        EXPECT_EQ(b.ColorProfile().Size(), 2u);
        EXPECT_EQ(b.ColorProfile().Handle(), nullptr);
    }
    // Two releases: token1 at the reload, token2 when icc leaves scope.
    EXPECT_EQ(gReleased, 2);
}

TEST(BitmapAllocate, EveryAllocationKindGivesAlignedRows) {
    for (uint8_t kind : {0, 1, 2}) {
        for (int w : {10, 1000}) {  // below and above the 1 MiB switch
            TIEBitmap b;
            b.SetMemoryAllocationKind(kind);
            ASSERT_TRUE(b.Allocate(w, 400, ie24RGB)) << int(kind);
            EXPECT_EQ(b.Location(), ieInMemory);
            // Row 399 is the last row; its address must be a multiple of 64.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetRow(399)) % 64, 0u);
            FillPattern(b);
            EXPECT_TRUE(HasPattern(b));
        }
    }
}

TEST(BitmapAlpha, MergeOntoBackgroundThenDrop) {
    TIEBitmap b(3, 1, ie24RGB);
    for (int x = 0; x < 3; ++x) PutRGB(b, x, 0, 200, 100, 0);
    uint8_t* a = b.GetAlphaChannel()->GetRow(0);
    a[0] = 255;
    a[1] = 0;
    a[2] = 128;
    // Bytes run blue, green, red; at alpha 128 the values blend as c × 128 / 255 + background ×
    // 127 / 255: red 200 → 100, green (12800 + 32385) / 255 = 177.
    b.RemoveAlphaChannel(true, 0x0000FF00u);  // green background
    EXPECT_FALSE(b.HasAlphaChannel());
    const uint8_t* p = b.GetRow(0);
    EXPECT_EQ(p[2], 200);  // opaque: unchanged
    EXPECT_EQ(p[3 + 2], 0);
    EXPECT_EQ(p[3 + 1], 255);  // transparent: the background
    EXPECT_EQ(p[6 + 2], 200 * 128 / 255);
    EXPECT_EQ(p[6 + 1], (100 * 128 + 255 * 127) / 255);
}

TEST(BitmapRows, SegmentAddressesPixelX) {
    TIEBitmap b(10, 2, ie24RGB);
    // 24-bit: pixel 4 starts 4 × 3 = 12 bytes into the row.
    EXPECT_EQ(b.GetRowSegment(1, 4, 3), b.GetRow(1) + 12);
    TIEBitmap bits(20, 2, ie1g);
    // 1-bit: pixel 17 lies in byte 17 / 8 = 2.
    EXPECT_EQ(bits.GetRowSegment(0, 17, 1), bits.GetRow(0) + 2);
}
