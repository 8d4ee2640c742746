// The border of the tool: source view copied into the target view and
// enlarged, once (uniform) or edge by edge.
#include <gtest/gtest.h>

#include <string>

#include "app/TBorderComposer.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageProc.h"
#include "imageio/TImageIO.h"
#include "views/TImageView.h"
#include "tests/views/ViewTestSupport.h"

using namespace viewtest;

namespace {

// One border setting paired with the size the target bitmap must reach and the offset at which the
// source's top-left pixel must appear; what names the case in the failure trace.
struct GeometryCase {
    TBorderSettings s;
    int wantW, wantH, offX, offY;
    const char* what;
};

// The settings read as top, left, right, bottom, uniform flag and colour, as the expected sizes
// show: per edge 1, 2, 3, 4 on the 100x50 source gives 100+2+3 = 105 by 50+1+4 = 55, with the
// image at (2,1). In uniform mode only the second value counts, on all four edges. Negative widths
// add nothing, so the last case grows only by its right width of 4.
const GeometryCase kGeometry[] = {
    {{0, 2, 0, 0, true, clWhite}, 104, 54, 2, 2, "uniform 2"},
    {{1, 2, 3, 4, false, clWhite}, 105, 55, 2, 1, "per edge 1, 2, 3, 4"},
    {{0, 0, 0, 0, false, clWhite}, 100, 50, 0, 0, "per edge all 0"},
    {{7, 3, 9, 11, true, clWhite}, 106, 56, 3, 3, "uniform ignores top, right, bottom"},
    {{0, 0, 0, 0, true, clWhite}, 100, 50, 0, 0, "uniform 0"},
    {{5, 0, 0, 0, false, clWhite}, 100, 55, 0, 5, "top only"},
    {{0, 0, 6, 0, false, clWhite}, 106, 50, 0, 0, "right only"},
    {{-3, -2, 4, -1, false, clWhite}, 104, 50, 0, 0, "negative widths add nothing"},
};

// Runs the whole geometry table once for each pixel format a view can hold.
class BorderGeometry : public ::testing::TestWithParam<TIEPixelFormat> {};

TEST_P(BorderGeometry, SizePlacementAndBorderForEachViewFormat) {
    const TIEPixelFormat f = GetParam();
    for (const auto& c : kGeometry) {
        SCOPED_TRACE(c.what);
        TImageView v1, v2;
        ASSERT_TRUE(v1.GetBitmap()->Allocate(100, 50, f));
        FillPattern(*v1.GetBitmap());
        // Index 255 gets a dark colour, so a border drawn as that palette index would not match
        // the white reference built below.
        if (f == ie8p) v1.GetBitmap()->SetPaletteEntry(255, TRGB{9, 9, 9});
        // The target view starts empty; ComposeBorder copies the source into it and enlarges the
        // copy there.
        EXPECT_TRUE(ComposeBorder(v1, v2, c.s));
        TIEBitmap& b = *v2.GetBitmap();
        ASSERT_EQ(b.Width(), c.wantW);
        ASSERT_EQ(b.Height(), c.wantH);
        // A palette page is bordered in RGB, its colours looked up: the
        // border is then white, whatever index 255 holds.
        const TIEPixelFormat bordered = f == ie8p ? ie24RGB : f;
        ASSERT_EQ(b.PixelFormat(), bordered);
        // The source is converted to the bordered format, so its pixels can be compared in the
        // same format as the image area of the output.
        TIEBitmap picture(*v1.GetBitmap());
        picture.SetPixelFormat(bordered);
        // White border: 1 bits, gray 255, white pixels.
        TIEBitmap white(1, 1, bordered);
        // Filling a 1x1 bitmap of the output format with 0x00FFFFFF yields that format's own white
        // sample, whatever its layout.
        white.Fill(0x00FFFFFF);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                // Maps each output pixel back to the source. In the per-edge case, output (2,1)
                // gives source (0,0), and anything outside 0..99 by 0..49 must be border.
                int sx = x - c.offX, sy = y - c.offY;
                bool old = sx >= 0 && sx < 100 && sy >= 0 && sy < 50;
                auto want = old ? Pixel(picture, sx, sy) : Pixel(white, 0, 0);
                ASSERT_TRUE(SamePixel(bordered, Pixel(b, x, y), want)) << x << "," << y;
            }
        EXPECT_EQ(v2.Background(), clBtnFace);
        // The loaded image itself is untouched.
        EXPECT_EQ(v1.GetBitmap()->Width(), 100);
        // The source still shows its pattern at (0,0), so the border was drawn on the copy alone.
        EXPECT_TRUE(SamePixel(f, Pixel(*v1.GetBitmap(), 0, 0), Pattern(f, 0, 0)));
    }
}

// Each instance is named after its pixel format, so a failure names the format.
INSTANTIATE_TEST_SUITE_P(ViewFormats, BorderGeometry, ::testing::ValuesIn(kViewFormats),
                         [](const auto& info) { return std::string(IEPixelFormatName(info.param)); });

TEST(Border, ColoursFollowTheFillRules) {
    struct Case {
        TIEPixelFormat f;
        TColor colour;
        std::vector<uint8_t> border;
    };
    // A format that cannot hold the colour is widened to one that can (gray
    // to RGB, 16-bit gray to 48-bit RGB); a bilevel page takes black below
    // half luminance, else white; 16-bit gray levels are 8-bit levels x 257.
    const Case cases[] = {
        {ie8g, 0x808080, {0x80}},
        {ie8g, 0x0000FF, {0, 0, 255}},
        {ie8g, 0xFF0000, {255, 0, 0}},
        {ie1g, 0x000000, {0}},
        {ie1g, 0xFFFFFF, {1}},
        {ie1g, 0x400000, {0}},
        {ie1g, 0x0000C0, {0}},
        {ie1g, 0x00FFFF, {1}},
        {ie16gray, 0x404040, {0x40, 0x40}},
        {ie16gray, 0x0000FF, {0xFF, 0xFF, 0, 0, 0, 0}},
        {ie24RGB, 0x00336699, {0x33, 0x66, 0x99}},
    };
    // Each source is 10x10 with a one-pixel border on every edge, so the output is 12x12 and both
    // (0,0) and (11,11) are border pixels. Colours are 0x00BBGGRR: 0x0000FF is pure red, which
    // 24-bit RGB stores as bytes 0, 0, 255. In 16-bit gray, 0x404040 becomes 0x40 x 257 = 0x4040,
    // two bytes of 0x40.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(IEPixelFormatName(c.f)) + " " + std::to_string(c.colour));
        TImageView v1, v2;
        if (c.f == ie16gray) {
            // Only memory storage holds 16-bit samples.
            v1.SetLegacyBitmap(false);
            // Both views are switched, because the target must also hold the 16-bit or widened
            // 48-bit samples.
            v2.SetLegacyBitmap(false);
        }
        ASSERT_TRUE(v1.GetBitmap()->Allocate(10, 10, c.f));
        FillPattern(*v1.GetBitmap());
        ComposeBorder(v1, v2, TBorderSettings{1, 1, 1, 1, false, c.colour});
        EXPECT_EQ(Pixel(*v2.GetBitmap(), 0, 0), c.border);
        EXPECT_EQ(Pixel(*v2.GetBitmap(), 11, 11), c.border);
    }
}

TEST(Border, CarriesParametersResolutionAndSnapshots) {
    TImageView v1, v2;
    ASSERT_TRUE(v1.GetBitmap()->Allocate(30, 20, ie24RGB));
    FillPattern(*v1.GetBitmap());
    v1.GetImageIO()->Params().SetDpiX(150);
    v1.GetImageIO()->Params().SetDpiY(75);
    v1.GetImageIO()->Params().jpeg.jpegQuality = 61;
    v1.SetDpi(150, 75);

    // Per-edge widths 1, 2, 3, 4 on the 30x20 source give 30+2+3 = 35 by 20+1+4 = 25, the size
    // named in the undo caption.
    ComposeBorder(v1, v2, TBorderSettings{1, 2, 3, 4, false, clWhite});
    EXPECT_EQ(v2.GetImageIO()->Params().jpeg.jpegQuality, 61);
    EXPECT_EQ(v2.GetImageIO()->Params().dpiX, 150);
    EXPECT_EQ(v2.GetImageIO()->Params().dpiY, 75);
    EXPECT_EQ(v2.DpiX(), 150);
    EXPECT_EQ(v2.DpiY(), 75);
    TImageProc* p = v2.GetImageProc();
    // Adding four edges still leaves a single undo entry in the target.
    ASSERT_EQ(p->UndoCount(), 1);
    EXPECT_EQ(p->UndoCaptions(0), "ImageResize 35, 25");

    // Recomposing (a width edit changed) starts again from the loaded image.
    ComposeBorder(v1, v2, TBorderSettings{0, 2, 0, 0, true, clWhite});
    // A uniform width of 2 gives 30+4 by 20+4, that is 34x24.
    EXPECT_EQ(v2.GetBitmap()->Width(), 34);
    EXPECT_EQ(v2.GetBitmap()->Height(), 24);
    // The second compose replaces the first undo entry rather than adding a second one.
    ASSERT_EQ(p->UndoCount(), 1);
    EXPECT_EQ(p->UndoCaptions(0), "ImageResize 34, 24");
}

TEST(Border, AnAlphaChannelIsKeptAndFilledOpaque) {
    TImageView v1, v2;
    ASSERT_TRUE(v1.GetBitmap()->Allocate(4, 4, ie24RGB));
    // Asking for the alpha channel here gives the source one, which is then filled fully
    // transparent (0).
    v1.GetBitmap()->GetAlphaChannel()->Fill(0);
    ComposeBorder(v1, v2, TBorderSettings{1, 1, 1, 1, false, clWhite});
    TIEBitmap& b = *v2.GetBitmap();
    ASSERT_TRUE(b.HasAlphaChannel());
    // With a one-pixel border, (0,0) is border and takes opaque 255, while (1,1) holds the
    // source's (0,0) and keeps its 0.
    EXPECT_EQ(b.GetAlphaChannel()->GetRow(0)[0], 255);
    EXPECT_EQ(b.GetAlphaChannel()->GetRow(1)[1], 0);
    // This source's alpha channel is never requested, and its output must come without one.
    TImageView v3, v4;
    ASSERT_TRUE(v3.GetBitmap()->Allocate(4, 4, ie24RGB));
    ComposeBorder(v3, v4, TBorderSettings{0, 3, 0, 0, true, clWhite});
    EXPECT_FALSE(v4.GetBitmap()->HasAlphaChannel());
}

}  // namespace

namespace {

TEST(Border, EachSnapshotHoldsTheImageOfItsOwnCall) {
    // Recomposing with an unchanged size reuses the snapshot's file; what it
    // holds must still be the new image, last row included.
    TImageView v1, v2;
    ASSERT_TRUE(v1.GetBitmap()->Allocate(40, 30, ie24RGB));
    // Each round writes the bytes (round, x, y) into every pixel, so a snapshot left over from an
    // earlier round differs in its first byte.
    for (int round = 0; round < 3; ++round) {
        TIEBitmap& src = *v1.GetBitmap();
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                SetPixel(src, x, y, {static_cast<uint8_t>(round), static_cast<uint8_t>(x), static_cast<uint8_t>(y)});
        ComposeBorder(v1, v2, TBorderSettings{0, 2, 0, 0, true, clWhite});
        TImageProc* p = v2.GetImageProc();
        ASSERT_EQ(p->UndoCount(), 1);
        // The snapshot is the image before the uniform border, hence 40 wide rather than 44. Every
        // pixel, row 29 included, must hold this round's bytes.
        TIEBitmap snap(*p->UndoBitmap(0));
        ASSERT_EQ(snap.Width(), 40);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(Pixel(snap, x, y), (std::vector<uint8_t>{static_cast<uint8_t>(round),
                                                                     static_cast<uint8_t>(x),
                                                                     static_cast<uint8_t>(y)}))
                    << "round " << round << " at " << x << "," << y;
    }
}

TEST(Border, PerEdgeSnapshotsReuseOneFileAndHoldTheImageBeforeTheLastEdge) {
    // Every edge's snapshot takes over the file of the one it replaces,
    // re-sized: after each border the one left must be exactly the image
    // before the right edge was added, whatever sizes the file held before.
    struct Round {
        int w, h;
        TBorderSettings s;
    };
    // The sizes shrink and grow between rounds, so the shared file must be re-sized both ways.
    const Round rounds[] = {
        {40, 30, {3, 4, 5, 6, false, clWhite}},
        {25, 50, {1, 0, 7, 2, false, clBlack}},  // narrower, taller
        {9, 4, {0, 2, 1, 1, false, clWhite}},    // far smaller
        {70, 45, {2, 3, 1, 4, false, clWhite}},
    };
    TImageView v1, v2;
    std::string file;
    for (const Round& r : rounds) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        ASSERT_TRUE(v1.GetBitmap()->Allocate(r.w, r.h, ie24RGB));
        FillPattern(*v1.GetBitmap());
        ASSERT_TRUE(ComposeBorder(v1, v2, r.s));
        TImageProc* p = v2.GetImageProc();
        ASSERT_EQ(p->UndoCount(), 1);
        // First round: 40+4+5 = 49 by 30+3+6 = 39.
        const int W = r.w + r.s.left + r.s.right, H = r.h + r.s.top + r.s.bottom;
        EXPECT_EQ(p->UndoCaptions(0), "ImageResize " + std::to_string(W) + ", " + std::to_string(H));
        const TIEBitmap* kept = p->UndoBitmap(0);
        ASSERT_EQ(kept->Location(), ieTempFile);
        // The first round's file name is kept, and every later round must report the same file.
        if (file.empty()) file = kept->TempFileName();
        EXPECT_EQ(kept->TempFileName(), file);
        TIEBitmap snap(*kept);
        // The snapshot is taken before the right edge is added. In the first round it is 40+4 = 44
        // wide but already the full 39 high, with the top and bottom edges included.
        ASSERT_EQ(snap.Width(), r.w + r.s.left);
        ASSERT_EQ(snap.Height(), H);
        TIEBitmap& out = *v2.GetBitmap();
        // The right edge only adds columns on the right, so each snapshot column must match the
        // output column with the same index.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < snap.Width(); ++x) ASSERT_EQ(Pixel(snap, x, y), Pixel(out, x, y)) << x << "," << y;
        // The source's top-left pixel sits at (left, top) in the snapshot.
        EXPECT_EQ(Pixel(snap, r.s.left, r.s.top), Pattern(ie24RGB, 0, 0));
    }
}

TEST(Border, ACanvasThatCannotBeHadLeavesTheImageAndIsReported) {
    // A platform bitmap larger than the machine's memory is refused.
    TImageView v;
    ASSERT_TRUE(v.GetBitmap()->Allocate(8, 8, ie24RGB));
    FillPattern(*v.GetBitmap());
    // A 200000 x 200000 canvas (alignment 1, 1, alpha 255) is refused; the checks below show the
    // bitmap keeps its size and its last pixel.
    v.GetImageProc()->ImageResize(200000, 200000, 1, 1, 255);
    TIEBitmap& b = *v.GetBitmap();
    ASSERT_EQ(b.Width(), 8);
    ASSERT_EQ(b.Height(), 8);
    EXPECT_EQ(Pixel(b, 7, 7), Pattern(ie24RGB, 7, 7));

    TImageView v2;
    // A uniform width of 100000 makes the canvas too large, so ComposeBorder reports failure and
    // the target keeps the plain copy, 8 wide.
    EXPECT_FALSE(ComposeBorder(v, v2, TBorderSettings{0, 100000, 0, 0, true, clWhite}));
    EXPECT_EQ(v2.GetBitmap()->Width(), 8);
    // With INT32_MAX, 8 plus twice the width does not fit in an int, and this too must come back
    // as a failure.
    EXPECT_FALSE(ComposeBorder(v, v2, TBorderSettings{0, INT32_MAX, 0, 0, true, clWhite}));
    // Per edge, top and bottom at INT32_MAX overflow the height sum; afterwards the target's
    // height is still 8.
    EXPECT_FALSE(ComposeBorder(v, v2, TBorderSettings{INT32_MAX, 0, 0, INT32_MAX, false, clWhite}));
    EXPECT_EQ(v2.GetBitmap()->Height(), 8);
}

}  // namespace

// Moving the image gives the same bordered page as copying it, the record
// and resolution included, and leaves the first view empty.
TEST(Border, MovedImageBordersLikeACopiedOne) {
    for (const TIEPixelFormat f : {ie24RGB, ie1g, ie16gray, ie8p}) {
        SCOPED_TRACE(IEPixelFormatName(f));
        TImageView copySource, copyTarget, moveSource, moveTarget;
        // All four views use memory storage, so the 16-bit gray source can be allocated.
        for (TImageView* v : {&copySource, &copyTarget, &moveSource, &moveTarget}) v->SetLegacyBitmap(false);
        for (TImageView* v : {&copySource, &moveSource}) {
            ASSERT_TRUE(v->GetBitmap()->Allocate(30, 20, f));
            FillPattern(*v->GetBitmap());
            v->GetImageIO()->Params().SetDpiX(150);
        }
        const TBorderSettings s{1, 2, 3, 4, false, 0x00336699};
        ASSERT_TRUE(ComposeBorder(copySource, copyTarget, s));
        // The final true asks for a move instead of a copy; the source view must end up empty.
        ASSERT_TRUE(ComposeBorder(moveSource, moveTarget, s, nullptr, true));
        TIEBitmap &a = *copyTarget.GetBitmap(), &b = *moveTarget.GetBitmap();
        ASSERT_EQ(b.PixelFormat(), a.PixelFormat());
        ASSERT_EQ(b.Width(), a.Width());
        ASSERT_EQ(b.Height(), a.Height());
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x) ASSERT_EQ(Pixel(b, x, y), Pixel(a, x, y)) << x << "," << y;
        // The dpi set on the moved source's parameters reaches the target's parameters.
        EXPECT_EQ(moveTarget.GetImageIO()->Params().dpiX, 150);
        EXPECT_TRUE(moveSource.GetBitmap()->IsEmpty());
    }
}
