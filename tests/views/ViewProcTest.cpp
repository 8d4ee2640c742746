// Image views, their companions, the view copy, the processor's canvas
// enlargement and its undo snapshots.
#include <gtest/gtest.h>

#include <string>

#include "imageio/TIOParamsVals.h"
#include "imageio/TImageIO.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageProc.h"
#include "views/TImageView.h"
#include "tests/views/ViewTestSupport.h"

using namespace viewtest;

namespace {

// Allocates the view's current bitmap and fills it with the position-dependent test pattern;
// ASSERT_TRUE inside a helper ends only this helper on failure, so the calling test carries on
// with whatever the bitmap holds.
void Load(TImageView& v, int w, int h, TIEPixelFormat f) {
    ASSERT_TRUE(v.GetBitmap()->Allocate(w, h, f));
    FillPattern(*v.GetBitmap());
}

// A fresh view starts with one layer whose bitmap is an empty platform bitmap, and with no I/O or
// processing companion until one is asked for.
TEST(View, DefaultsAndLegacyBitmap) {
    TImageView v;
    EXPECT_EQ(v.Background(), 0xFF00000Fu);
    EXPECT_TRUE(v.LegacyBitmap());
    EXPECT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.GetBitmap()->Location(), ieTBitmap);
    EXPECT_TRUE(v.GetBitmap()->IsEmpty());
    EXPECT_FALSE(v.HasImageIO());
    EXPECT_FALSE(v.HasImageProc());
    // The platform bitmap refuses what it cannot hold.
    EXPECT_FALSE(v.GetBitmap()->Allocate(4, 4, ieCMYK));
    EXPECT_TRUE(v.GetBitmap()->Allocate(4, 4, ie24RGB));
}

// GetImageIO and GetImageProc create their companion on the first call and return the same object
// on later calls; each companion is bound to this view and works on its current bitmap. The
// processor starts with AutoUndo on, an undo limit of one and format conversion on.
TEST(View, CompanionsAreCreatedOnceAndAttached) {
    TImageView v;
    int progress = 0;
    // Set before GetImageProc runs, so the processor can only pick it up when it is created; the
    // 4x4 to 6x6 resize then has to report 100.
    v.OnProgress = [&](TObject*, int p) { progress = p; };
    TImageIO* io = v.GetImageIO();
    TImageProc* proc = v.GetImageProc();
    EXPECT_EQ(v.GetImageIO(), io);
    EXPECT_EQ(v.GetImageProc(), proc);
    EXPECT_EQ(io->AttachedImageView(), &v);
    EXPECT_EQ(io->Bitmap(), v.GetBitmap());
    EXPECT_EQ(proc->AttachedImageView(), &v);
    EXPECT_EQ(proc->WorkBitmap(), v.GetBitmap());
    EXPECT_TRUE(proc->AutoUndo());
    EXPECT_EQ(proc->UndoLimit(), 1);
    EXPECT_TRUE(proc->AutoConvertFormat());
    // The handler was copied into the processor.
    Load(v, 4, 4, ie24RGB);
    proc->ImageResize(6, 6, 1, 1, 255);
    EXPECT_EQ(progress, 100);
}

// An attached processor reads and writes the view's background rather than its own, while a
// processor made on its own starts at 0 with AutoUndo off, keeps what SetBackground gives it and
// still owns a work bitmap.
TEST(View, ProcessorBackgroundIsTheViewsAndUnattachedKeepsItsOwn) {
    TImageView v;
    TImageProc* p = v.GetImageProc();
    EXPECT_EQ(p->Background(), 0xFF00000Fu);
    p->SetBackground(0x123456);
    EXPECT_EQ(v.Background(), 0x123456u);
    TImageProc alone;
    EXPECT_EQ(alone.Background(), 0u);
    EXPECT_FALSE(alone.AutoUndo());
    alone.SetBackground(7);
    EXPECT_EQ(alone.Background(), 7u);
    ASSERT_NE(alone.WorkBitmap(), nullptr);
}

// Destroying the attached view must clear the processor's link; the processor then falls back to
// its own bitmap.
TEST(View, ProcessorForgetsADestroyedView) {
    TImageProc proc;
    {
        TImageView v;
        proc.SetAttachedImageView(&v);
        Load(v, 3, 3, ie8g);
        EXPECT_EQ(proc.WorkBitmap(), v.GetBitmap());
    }
    EXPECT_EQ(proc.AttachedImageView(), nullptr);
    proc.ImageResize(5, 5, 0, 0, 255);  // works on its own (empty) bitmap, no crash
    ASSERT_NE(proc.WorkBitmap(), nullptr);
}

// LayersAdd makes the new layer current, and the processor's work bitmap tracks whichever layer is
// current.
TEST(View, ProcessorFollowsTheCurrentLayer) {
    TImageView v;
    TImageProc* p = v.GetImageProc();
    int added = v.LayersAdd();
    EXPECT_EQ(p->WorkBitmap(), v.Layers(added).Bitmap());
    v.SetLayersCurrent(0);
    EXPECT_EQ(p->WorkBitmap(), v.Layers(0).Bitmap());
}

// SetBackground raises OnImageChange with the view as sender; between LockUpdate and UnlockUpdate
// an Update is held back and raised once on unlock, so the count goes 1, 1, 2.
TEST(View, BackgroundWriteNotifies) {
    TImageView v;
    int changes = 0;
    v.OnImageChange = [&](TObject* s) {
        EXPECT_EQ(s, &v);
        ++changes;
    };
    v.SetBackground(0xFF);
    EXPECT_EQ(changes, 1);
    v.LockUpdate();
    v.Update();
    EXPECT_EQ(changes, 1);
    v.UnlockUpdate();
    EXPECT_EQ(changes, 2);
}

// Runs each test once per format a view's platform bitmap can hold.
class AssignViewTest : public ::testing::TestWithParam<TIEPixelFormat> {};

// Copies a 9x5 source over a 3x3 target: the target gets its own bitmap of the source's size and
// format, and the copied pixels survive wiping the source.
TEST_P(AssignViewTest, CopiesPixelsIndependently) {
    const TIEPixelFormat f = GetParam();
    TImageView src, dst;
    Load(src, 9, 5, f);
    Load(dst, 3, 3, ie24RGB);
    dst.AssignView(&src);
    TIEBitmap* d = dst.GetBitmap();
    ASSERT_NE(d, src.GetBitmap());
    ASSERT_EQ(d->Width(), 9);
    ASSERT_EQ(d->Height(), 5);
    ASSERT_EQ(d->PixelFormat(), f);
    // Changing the source afterwards leaves the copy alone.
    src.GetBitmap()->Fill(0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_TRUE(SamePixel(f, Pixel(*d, x, y), Pattern(f, x, y))) << x << "," << y;
}

TEST_P(AssignViewTest, SecondCopyIntoAnImageOfTheSameFormIsAFullAssign) {
    // The target already holds an image of the same form (a recomposition):
    // it must end exactly as a fresh Assign would leave it.
    const TIEPixelFormat f = GetParam();
    // Each pass sets up a target whose size, palette entry, alpha and colour profile all differ
    // from the source, so any field left over from the old image shows up.
    for (bool withAlpha : {true, false}) {
        SCOPED_TRACE(withAlpha ? "alpha" : "no alpha");
        TImageView src, dst;
        Load(dst, 31, 17, f);
        if (f == ie8p) dst.GetBitmap()->SetPaletteEntry(4, TRGB{7, 7, 7});
        dst.GetBitmap()->GetAlphaChannel()->Fill(3);
        dst.GetBitmap()->ColorProfile().SetRaw({1});

        Load(src, 13, 29, f);
        TIEBitmap& s = *src.GetBitmap();
        if (f == ie8p) s.SetPaletteEntry(4, TRGB{40, 50, 60});
        s.ColorProfile().SetRaw({5, 6, 7, 8});
        // fullFlag is set on the source so the copy has to carry it over too.
        s.fullFlag = 1;
        // FillRect(2, 3, 4, 5, 77) covers pixel (2, 3), which the check reads as 77, and leaves
        // (0, 0) at the 255 a newly created alpha channel holds.
        if (withAlpha) s.GetAlphaChannel()->FillRect(2, 3, 4, 5, 77);

        dst.AssignView(&src);
        TIEBitmap& d = *dst.GetBitmap();
        ASSERT_EQ(d.Location(), ieTBitmap);
        ASSERT_EQ(d.Width(), 13);
        ASSERT_EQ(d.Height(), 29);
        ASSERT_EQ(d.PixelFormat(), f);
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_TRUE(SamePixel(f, Pixel(d, x, y), Pattern(f, x, y))) << x << "," << y;
        // TRGB's first field is blue, so {40, 50, 60} gives blue 40; the platform bitmap's own
        // palette must show red 60, so it is updated as well.
        if (f == ie8p) {
            EXPECT_EQ(d.GetPaletteEntry(4).b, 40);
            EXPECT_EQ(d.VclBitmap()->Color(4).red, 60);
        }
        EXPECT_EQ(d.ColorProfile().Size(), 4u);
        EXPECT_EQ(d.fullFlag, 1);
        // Without source alpha, the target's earlier alpha channel, filled with 3, must be gone
        // rather than kept.
        ASSERT_EQ(d.HasAlphaChannel(), withAlpha);
        if (withAlpha) {
            TIEBitmap& a = *d.GetAlphaChannel();
            ASSERT_EQ(a.Width(), 13);
            ASSERT_EQ(a.Height(), 29);
            EXPECT_EQ(a.GetRow(3)[2], 77);
            EXPECT_EQ(a.GetRow(0)[0], 255);
        }
        // Independent of the source afterwards.
        s.Fill(0);
        // (12, 28) is the last pixel of the 13x29 copy.
        EXPECT_TRUE(SamePixel(f, Pixel(d, 12, 28), Pattern(f, 12, 28)));
    }
}

// Names each instance by IEPixelFormatName of its format.
INSTANTIATE_TEST_SUITE_P(ViewFormats, AssignViewTest, ::testing::ValuesIn(kViewFormats),
                         [](const auto& info) { return std::string(IEPixelFormatName(info.param)); });

// Besides pixels, AssignView copies the background, the I/O parameters and the layer layout: the
// target's three layers become the source's two, and the source's current layer 0 stays current.
// Its first layer is a platform bitmap again and at least one change is reported.
TEST(View, AssignViewTakesBackgroundLayersAndParameters) {
    TImageView src, dst;
    Load(src, 4, 4, ie8g);
    src.SetBackground(0x00ABCDEF);
    src.GetImageIO()->Params().jpeg.jpegQuality = 93;
    src.LayersAdd();
    src.SetLayersCurrent(0);
    dst.LayersAdd();
    dst.LayersAdd();
    int changes = 0;
    dst.OnImageChange = [&](TObject*) { ++changes; };
    dst.AssignView(&src);
    EXPECT_EQ(dst.Background(), 0x00ABCDEFu);
    EXPECT_EQ(dst.GetImageIO()->Params().jpeg.jpegQuality, 93);
    EXPECT_EQ(dst.LayersCount(), 2);
    EXPECT_EQ(dst.LayersCurrent(), 0);
    EXPECT_EQ(dst.Layers(0).Bitmap()->Location(), ieTBitmap);
    EXPECT_GE(changes, 1);
}

// The alpha channel is copied when the source has one and dropped when it has none, even if the
// target gained one from an earlier copy.
TEST(View, AssignViewAlphaChannelFollowsTheSource) {
    TImageView withAlpha, plain, dst;
    Load(withAlpha, 4, 4, ie24RGB);
    withAlpha.GetBitmap()->GetAlphaChannel()->FillRect(0, 0, 1, 1, 10);
    Load(plain, 4, 4, ie24RGB);
    dst.AssignView(&withAlpha);
    ASSERT_TRUE(dst.GetBitmap()->HasAlphaChannel());
    EXPECT_EQ(dst.GetBitmap()->GetAlphaChannel()->GetRow(0)[0], 10);
    dst.AssignView(&plain);
    EXPECT_FALSE(dst.GetBitmap()->HasAlphaChannel());
}

// Each axis is taken from the source when it is non-zero and kept from the target when the source
// has 0: a 0x72 source on a 96x96 target gives 96x72.
TEST(View, AssignViewResolution) {
    struct Case {
        int srcX, srcY, dstX, dstY, wantX, wantY;
    };
    const Case cases[] = {
        {300, 72, 96, 96, 300, 72},
        {0, 72, 96, 96, 96, 72},
        {150, 0, 96, 97, 150, 97},
        {0, 0, 96, 97, 96, 97},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcX) + "x" + std::to_string(c.srcY));
        TImageView src, dst;
        Load(src, 2, 2, ie24RGB);
        src.SetDpi(c.srcX, c.srcY);
        dst.SetDpi(c.dstX, c.dstY);
        dst.AssignView(&src);
        EXPECT_EQ(dst.DpiX(), c.wantX);
        EXPECT_EQ(dst.DpiY(), c.wantY);
    }
}

// AssignView also takes a plain TIEBitmap, a platform DIB or null: a 32-bit DIB arrives as ie24RGB
// with its first byte kept, a 1-bit DIB as ie1g, and null leaves the image filled with the view's
// background, here white.
TEST(View, AssignViewFromBitmapPlatformBitmapAndNothing) {
    TImageView v;
    v.SetBackground(0x00FFFFFF);
    TIEBitmap b(3, 2, ie8g);
    FillPattern(b);
    v.AssignView(&b);
    EXPECT_EQ(v.GetBitmap()->Width(), 3);
    EXPECT_EQ(Pixel(*v.GetBitmap(), 2, 1), Pattern(ie8g, 2, 1));

    TIEDibBitmap dib(2, 2, 32);
    dib.ScanLine(0)[0] = 5;
    v.AssignView(&dib);
    EXPECT_EQ(v.GetBitmap()->PixelFormat(), ie24RGB);
    EXPECT_EQ(Pixel(*v.GetBitmap(), 0, 0)[0], 5);

    TIEDibBitmap mono(9, 2, 1);
    v.AssignView(&mono);
    EXPECT_EQ(v.GetBitmap()->PixelFormat(), ie1g);

    Load(v, 3, 3, ie24RGB);
    v.AssignView(nullptr);
    EXPECT_EQ(Pixel(*v.GetBitmap(), 1, 1), (std::vector<uint8_t>{255, 255, 255}));
}

// ------------------------------------------------------------ ImageResize

TEST(Resize, PlacesTheImageByAlignment) {
    // offX and offY give where old pixel (0, 0) lands; ha and va choose 0 left or top, 1 centre, 2
    // right or bottom, with any other value acting as 0. Centre offsets are the size difference
    // halved with the fraction dropped: 10 to 13 gives 1, leaving two fill columns on the right;
    // 10 to 7 gives -1, keeping old columns 1..7.
    struct Case {
        int w, h, nw, nh, ha, va, offX, offY;
        const char* what;
    };
    const Case cases[] = {
        {10, 10, 13, 13, 1, 1, 1, 1, "centre, odd difference: extra on the right and bottom"},
        {10, 10, 10, 14, 1, 2, 0, 4, "bottom; centre has nothing to do"},
        {10, 10, 7, 10, 1, 1, -1, 0, "shrink centre keeps columns 1..7"},
        {10, 10, 7, 10, 2, 0, -3, 0, "shrink right"},
        {10, 10, 14, 12, 2, 0, 4, 0, "right, top"},
        {10, 10, 14, 12, 7, 9, 0, 0, "unknown alignments act as left, top"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImageView v;
        Load(v, c.w, c.h, ie24RGB);
        // The fill colour 0x000000FF lands as bytes {0, 0, 255}: the colour's lowest byte goes to
        // the pixel's third byte.
        v.SetBackground(0x000000FF);
        v.GetImageProc()->ImageResize(c.nw, c.nh, c.ha, c.va, 255);
        TIEBitmap& b = *v.GetBitmap();
        ASSERT_EQ(b.Width(), c.nw);
        ASSERT_EQ(b.Height(), c.nh);
        for (int y = 0; y < c.nh; ++y)
            for (int x = 0; x < c.nw; ++x) {
                // Maps a new pixel back to the old image; anything outside the old bounds must be
                // fill.
                int sx = x - c.offX, sy = y - c.offY;
                bool old = sx >= 0 && sx < c.w && sy >= 0 && sy < c.h;
                auto want = old ? Pattern(ie24RGB, sx, sy) : std::vector<uint8_t>{0, 0, 255};
                ASSERT_EQ(Pixel(b, x, y), want) << x << "," << y;
            }
    }
}

// A 1x1 image, and a view never loaded (the 0 case skips Load), both end as a 5x5 image of fill
// only: the centred 1x1 would sit at (2, 2), yet that pixel is expected to be fill too, and no
// undo snapshot is taken.
TEST(Resize, TinyImageBecomesAllFill) {
    for (auto sz : {std::pair{1, 1}, std::pair{1, 0}}) {
        TImageView v;
        if (sz.second) Load(v, sz.first, sz.second, ie24RGB);
        v.SetBackground(0x00010203);
        v.GetImageProc()->ImageResize(5, 5, 1, 1, 255);
        TIEBitmap& b = *v.GetBitmap();
        ASSERT_EQ(b.Width(), 5);
        ASSERT_EQ(b.Height(), 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_EQ(Pixel(b, x, y), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(v.GetImageProc()->UndoCount(), 0);  // nothing worth a snapshot
    }
}

// A 6x4 image centred in 10x8 sits at offset (2, 2): new (2, 2) holds old (0, 0) and new (7, 5)
// holds old (5, 3), while the corners (0, 0) and (9, 7) are border. The cases fix how the
// background colour becomes a border value in each format, and no alpha channel appears with fill
// alpha 255.
TEST(Resize, BorderValuesPerViewFormat) {
    struct Case {
        TIEPixelFormat f;
        TColor colour;
        std::vector<uint8_t> border;
    };
    const Case cases[] = {
        {ie1g, 0x000000, {0}},           {ie1g, 0x800000, {1}},
        {ie8g, 0x0000FF, {255}},         {ie8g, 0xFF0000, {0}},
        {ie8p, 0x000005, {5}},           {ie24RGB, 0x00FFFFFF, {255, 255, 255}},
        {ie32RGBX, 0x00102030, {0x10, 0x20, 0x30, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(IEPixelFormatName(c.f)) + " " + std::to_string(c.colour));
        TImageView v;
        Load(v, 6, 4, c.f);
        v.SetBackground(c.colour);
        v.GetImageProc()->ImageResize(10, 8, 1, 1, 255);
        TIEBitmap& b = *v.GetBitmap();
        ASSERT_EQ(b.PixelFormat(), c.f);
        EXPECT_TRUE(SamePixel(c.f, Pixel(b, 0, 0), c.border));
        EXPECT_TRUE(SamePixel(c.f, Pixel(b, 9, 7), c.border));
        EXPECT_TRUE(SamePixel(c.f, Pixel(b, 2, 2), Pattern(c.f, 0, 0)));
        EXPECT_TRUE(SamePixel(c.f, Pixel(b, 7, 5), Pattern(c.f, 5, 3)));
        EXPECT_FALSE(b.HasAlphaChannel());
    }
}

// Each case gives whether the image had alpha, the fill alpha passed, whether alpha must exist
// afterwards and the alpha of the new border. A missing channel is created only when the fill
// alpha is below 255; the old area then reads 255 and the border the fill value, e.g. 128.
TEST(Resize, AlphaRules) {
    struct Case {
        bool hasAlpha;
        int fillAlpha;
        bool wantAlpha;
        int borderAlpha;
    };
    const Case cases[] = {{true, 255, true, 255}, {true, 0, true, 0}, {false, 128, true, 128}, {false, 255, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hasAlpha) + " " + std::to_string(c.fillAlpha));
        TImageView v;
        Load(v, 4, 4, ie24RGB);
        // GetAlphaChannel creates the channel; the FillRect puts 7 at old pixel (0, 0) only, which
        // the centred 8x8 moves to (2, 2), while old (1, 1) at (3, 3) stays 255.
        if (c.hasAlpha) v.GetBitmap()->GetAlphaChannel()->FillRect(0, 0, 0, 0, 7);
        v.GetImageProc()->ImageResize(8, 8, 1, 1, c.fillAlpha);
        TIEBitmap& b = *v.GetBitmap();
        ASSERT_EQ(b.HasAlphaChannel(), c.wantAlpha);
        if (!c.wantAlpha) continue;
        TIEBitmap& a = *b.GetAlphaChannel();
        ASSERT_EQ(a.Width(), 8);
        ASSERT_EQ(a.Height(), 8);
        EXPECT_EQ(a.GetRow(0)[0], c.borderAlpha);
        EXPECT_EQ(a.GetRow(7)[7], c.borderAlpha);
        EXPECT_EQ(a.GetRow(2)[2], c.hasAlpha ? 7 : 255);
        EXPECT_EQ(a.GetRow(3)[3], 255);
        EXPECT_EQ(a.fullFlag != 0, !c.hasAlpha && c.fillAlpha == 255);
    }
}

// Width 0, height 0, or the current 5x4 size leave the image alone, even with a fill alpha of 0;
// none of them takes a snapshot or raises OnFinishWork, which a real change to 6x4 raises once.
TEST(Resize, ZeroAndUnchangedSizesDoNothing) {
    TImageView v;
    Load(v, 5, 4, ie8g);
    int finished = 0;
    TImageProc* p = v.GetImageProc();
    p->OnFinishWork = [&](TObject*) { ++finished; };
    p->ImageResize(0, 9, 1, 1, 255);
    p->ImageResize(9, 0, 1, 1, 255);
    p->ImageResize(5, 4, 1, 1, 0);
    EXPECT_EQ(v.GetBitmap()->Width(), 5);
    EXPECT_EQ(v.GetBitmap()->Height(), 4);
    EXPECT_FALSE(v.GetBitmap()->HasAlphaChannel());
    EXPECT_EQ(p->UndoCount(), 0);
    EXPECT_EQ(finished, 0);
    p->ImageResize(6, 4, 1, 1, 255);
    EXPECT_EQ(finished, 1);
}

// ------------------------------------------------------------ undo

TEST(Undo, FourResizesWithLimitOneLeaveTheLastSnapshot) {
    // With the default limit of one, every resize takes a snapshot through OnSaveUndo but each
    // replaces the last, so only the one taken before the 21x12 to 22x12 step is left. Its caption
    // names the target size.
    TImageView v;
    Load(v, 20, 10, ie24RGB);
    TImageProc* p = v.GetImageProc();
    int saves = 0;
    p->OnSaveUndo = [&](TObject*, TIEUndoSource s) {
        EXPECT_EQ(s, ieuImage);
        ++saves;
    };
    p->ImageResize(20, 11, 1, 2, 255);
    p->ImageResize(20, 12, 1, 0, 255);
    p->ImageResize(21, 12, 2, 1, 255);
    p->ImageResize(22, 12, 0, 1, 255);
    EXPECT_EQ(saves, 4);
    ASSERT_EQ(p->UndoCount(), 1);
    EXPECT_EQ(p->UndoCaptions(0), "ImageResize 22, 12");
    // The snapshot is the image as it was before the last call, in a file.
    const TIEBitmap* s = p->UndoBitmap(0);
    // The kept snapshot lives in a temporary file rather than in memory.
    EXPECT_EQ(s->Location(), ieTempFile);
    EXPECT_EQ(s->Width(), 21);
    EXPECT_EQ(s->Height(), 12);
}

// A border of four different widths is one step: one snapshot, and one
// undo gives the image back.
TEST(Undo, AnEnlargementIsOneStep) {
    // ImageEnlarge(1, 2, 3, 4) adds left 1, top 2, right 3, bottom 4: 20 + 1 + 3 = 24 by 10 + 2 +
    // 4 = 16, old (0, 0) moves to (1, 2) and old (19, 9) to (20, 11).
    TImageView v;
    Load(v, 20, 10, ie24RGB);
    TImageProc* p = v.GetImageProc();
    p->SetUndoLimit(4);
    int saves = 0;
    p->OnSaveUndo = [&](TObject*, TIEUndoSource) { ++saves; };
    v.SetBackground(0x00FFFFFF);
    p->ImageEnlarge(1, 2, 3, 4, 255);
    EXPECT_EQ(saves, 1);
    ASSERT_EQ(p->UndoCount(), 1);
    EXPECT_EQ(p->UndoCaptions(0), "ImageResize 24, 16");
    TIEBitmap* b = v.GetBitmap();
    ASSERT_EQ(b->Width(), 24);
    ASSERT_EQ(b->Height(), 16);
    EXPECT_EQ(Pixel(*b, 1, 2), Pattern(ie24RGB, 0, 0));
    EXPECT_EQ(Pixel(*b, 20, 11), Pattern(ie24RGB, 19, 9));
    EXPECT_EQ(Pixel(*b, 0, 0), (std::vector<uint8_t>{255, 255, 255}));
    // Undo restores into the same bitmap object, so b reads 20 wide again.
    p->Undo();
    EXPECT_EQ(b->Width(), 20);
    EXPECT_EQ(Pixel(*b, 19, 9), Pattern(ie24RGB, 19, 9));
}

// Four resizes to widths 9 to 12 under a limit of three drop the snapshot of the first; index 0 is
// the oldest kept. Undo brings back the image from before the last step, 11 wide, with the pattern
// at (7, 7) intact. Lowering the limit to 0 discards the kept snapshots and stops new ones.
TEST(Undo, LimitsAndRestore) {
    TImageView v;
    Load(v, 8, 8, ie8g);
    TImageProc* p = v.GetImageProc();
    p->SetUndoLimit(3);
    for (int i = 1; i <= 4; ++i) p->ImageResize(8 + i, 8, 0, 0, 255);
    ASSERT_EQ(p->UndoCount(), 3);
    EXPECT_EQ(p->UndoCaptions(0), "ImageResize 10, 8");
    EXPECT_EQ(p->UndoCaptions(2), "ImageResize 12, 8");
    p->Undo();
    EXPECT_EQ(v.GetBitmap()->Width(), 11);
    EXPECT_EQ(Pixel(*v.GetBitmap(), 7, 7), Pattern(ie8g, 7, 7));
    p->SetUndoLimit(0);
    EXPECT_EQ(p->UndoCount(), 0);
    p->ImageResize(30, 30, 0, 0, 255);
    EXPECT_EQ(p->UndoCount(), 0);
    // AutoUndo off: no snapshot either.
    p->SetUndoLimit(1);
    p->SetAutoUndo(false);
    p->ImageResize(31, 30, 0, 0, 255);
    EXPECT_EQ(p->UndoCount(), 0);
}

// Clear records a snapshot captioned Clear, then fills the whole image with the background;
// 0x00000080 gives bytes {0, 0, 0x80}.
TEST(Undo, ClearTakesASnapshotAndFillsWithBackground) {
    TImageView v;
    Load(v, 4, 4, ie24RGB);
    v.SetBackground(0x00000080);
    TImageProc* p = v.GetImageProc();
    p->Clear();
    ASSERT_EQ(p->UndoCount(), 1);
    EXPECT_EQ(p->UndoCaptions(0), "Clear");
    EXPECT_EQ(Pixel(*v.GetBitmap(), 3, 3), (std::vector<uint8_t>{0, 0, 0x80}));
}

}  // namespace
