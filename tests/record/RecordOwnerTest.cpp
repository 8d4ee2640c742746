/*
 * Checks a parameter record that has an owner. Reset fills the resolution from the global default
 * settings and takes the size from the owner's bitmap. The resolution setters and Assign pass
 * their values on to the attached view.
 */
#include <gtest/gtest.h>

#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageView.h"

namespace {

TEST(RecordOwner, ResetGivesTheDefaultResolutionButNoExifResolution) {
    TImageIO io;
    const TIOParamsVals& p = io.Params();
    EXPECT_EQ(p.owner, &io);
    EXPECT_EQ(p.dpiX, IEGlobalSettings().defaultDpiX);
    EXPECT_EQ(p.dpiY, IEGlobalSettings().defaultDpiY);
    // The fixed 300 also requires that the global default is 300 when this test runs.
    EXPECT_EQ(p.dpiX, 300);
    // Reset with an owner sets the integer dpi but leaves the EXIF reals at zero.
    EXPECT_EQ(p.exif.xResolution, 0.0);
    EXPECT_EQ(p.exif.yResolution, 0.0);
    EXPECT_EQ(p.tiff.tiffOrientation, 1);
    EXPECT_EQ(p.exif.exifOrientation, 0);
}

TEST(RecordOwner, ResetTakesTheSizeOfTheOwnersGraphic) {
    TImageView view;
    ASSERT_TRUE(view.LegacyBitmap());
    ASSERT_TRUE(view.GetBitmap()->Allocate(100, 50, ie24RGB));
    TIOParamsVals& p = view.GetImageIO()->Params();
    // The size is set to 1 by 1 first, so the check below proves that reset read the 100 by 50
    // bitmap rather than keeping these values.
    p.width = 1;
    p.height = 1;
    p.ResetToDefaults();
    EXPECT_EQ(p.width, 100);
    EXPECT_EQ(p.height, 50);
}

TEST(RecordOwner, ResolutionSettersReachTheAttachedView) {
    TImageView view;
    TIOParamsVals& p = view.GetImageIO()->Params();
    p.SetDpiX(123);
    p.SetYResolution(77.7);
    EXPECT_EQ(view.DpiX(), 123);
    // 77.7 is truncated toward zero, giving 77.
    EXPECT_EQ(view.DpiY(), 77);
    EXPECT_EQ(view.UpdateLocked(), 0);  // the update bracket is closed again

    // A copy into another view's record sets that view's resolution.
    TImageView second;
    // Assign reaches the second view through its own record's owner, not through the source
    // record's owner.
    second.GetImageIO()->Params().Assign(p);
    EXPECT_EQ(second.DpiX(), 123);
    EXPECT_EQ(second.DpiY(), 77);
}

}  // namespace
