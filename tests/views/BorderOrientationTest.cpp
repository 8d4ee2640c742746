// The widths are for the edges the user sees: an image stored turned or
// mirrored (orientation 2 to 8) gets each width on the stored edge that is
// shown on that side. Judged by turning the bordered bitmap upright.
#include <gtest/gtest.h>

#include <string>

#include "app/TBorderComposer.h"
#include "app/TBorderEdges.h"
#include "codecs/jpeg/JpegReader.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageView.h"

namespace {

constexpr int kW = 10, kH = 6;  // stored size
const TBorderSettings kShown{1, 2, 3, 4, false, clWhite};

// A black stored image whose record states the orientation as a reader would.
void LoadBlack(TImageView& view, int32_t fileType, int exifOrientation, int tiffOrientation) {
    TIEBitmap& b = *view.GetBitmap();
    ASSERT_TRUE(b.Allocate(kW, kH, ie24RGB));
    b.Fill(0);
    TIOParamsVals& p = view.GetImageIO()->Params();
    TIOParamsVals::TLoadScope loading(p);
    p.fileType = fileType;
    p.SetOrientation(exifOrientation);
    p.tiff.tiffOrientation = tiffOrientation;
}

struct TBox {
    int left, top, right, bottom;  // border widths around the black image, as found
};

// The widths around the black pixels of an upright bitmap.
TBox BordersAround(TIEBitmap& b) {
    int x0 = b.Width(), y0 = b.Height(), x1 = -1, y1 = -1;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.GetRow(y)[3 * x] == 0) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    return {x0, y0, b.Width() - 1 - x1, b.Height() - 1 - y1};
}

void ExpectShownWidths(TImageView& bordered, int orientation, const TBorderSettings& shown) {
    TIEBitmap upright(*bordered.GetBitmap());
    OrientBitmap(upright, orientation);
    const TBox box = BordersAround(upright);
    EXPECT_EQ(box.top, shown.top);
    EXPECT_EQ(box.left, shown.left);
    EXPECT_EQ(box.right, shown.right);
    EXPECT_EQ(box.bottom, shown.bottom);
    const bool sideways = orientation >= 5 && orientation <= 8;
    EXPECT_EQ(upright.Width(), (sideways ? kH : kW) + shown.left + shown.right);
    EXPECT_EQ(upright.Height(), (sideways ? kW : kH) + shown.top + shown.bottom);
}

}  // namespace

TEST(BorderOrientation, EachWidthLandsOnTheEdgeShownForEveryOrientation) {
    for (int o = 0; o <= 9; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        TImageView v1, v2;
        LoadBlack(v1, ioJPEG, o, 1);
        ASSERT_TRUE(ComposeBorder(v1, v2, kShown));
        // Orientations outside 1..8 leave the image as stored.
        ExpectShownWidths(v2, o, kShown);
        // The pixels stay as stored, and the record keeps the orientation.
        EXPECT_EQ(v2.GetBitmap()->PixelFormat(), ie24RGB);
        EXPECT_EQ(v2.GetImageIO()->Params().exif.exifOrientation, o);
    }
}

TEST(BorderOrientation, ATiffStatesItsOwnOrientationAndAJpegOnlyItsExifOne) {
    struct Case {
        const char* what;
        int32_t fileType;
        int exif, tiff, stated;
    } cases[] = {
        {"TIFF tag", ioTIFF, 1, 8, 8},
        {"JPEG EXIF", ioJPEG, 6, 3, 6},
        {"JPEG without EXIF, a TIFF's tag left over", ioJPEG, 0, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageView v1, v2;
        LoadBlack(v1, c.fileType, c.exif, c.tiff);
        EXPECT_EQ(StoredOrientation(v1.GetImageIO()->Params()), c.stated);
        ASSERT_TRUE(ComposeBorder(v1, v2, kShown));
        ExpectShownWidths(v2, c.stated, kShown);
    }
}

TEST(BorderOrientation, UniformModeKeepsItsOneWidthAndEveryOrientationKeepsTheColour) {
    const TBorderSettings uniform{7, 2, 9, 11, true, 0x00336699};
    const TBorderSettings perEdge{7, 2, 9, 11, false, 0x00336699};
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const TBorderSettings stored = BorderOnStoredEdges(uniform, o);
        EXPECT_TRUE(stored.uniform);
        EXPECT_EQ(stored.left, 2) << "the one width of uniform mode";
        EXPECT_EQ(BorderOnStoredEdges(perEdge, o).color, perEdge.color);
        TImageView v1, v2;
        LoadBlack(v1, ioJPEG, o, 1);
        ASSERT_TRUE(ComposeBorder(v1, v2, TBorderSettings{7, 2, 9, 11, true, clWhite}));
        ExpectShownWidths(v2, o, TBorderSettings{2, 2, 2, 2, true, clWhite});
    }
}
