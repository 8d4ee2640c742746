// The ieTBitmap location: our device-independent bitmap as storage.
#include <gtest/gtest.h>

#include "tests/imaging/BitmapTestSupport.h"

using namespace quillet::test;

TEST(DibBitmap, BottomUpRowsAndContentKeptOnResize) {
    TIEDibBitmap d(5, 3, 24);
    EXPECT_EQ(d.RowLength(), 16);
    EXPECT_EQ(d.ScanLine(0) - d.ScanLine(1), 16);
    d.ScanLine(0)[0] = 42;
    d.ScanLine(2)[14] = 43;
    const uint64_t gen = d.Generation();
    ASSERT_TRUE(d.SetSize(7, 4));
    EXPECT_NE(d.Generation(), gen);
    EXPECT_EQ(d.ScanLine(0)[0], 42);
    EXPECT_EQ(d.ScanLine(2)[14], 43);
    EXPECT_EQ(d.ScanLine(3)[0], 0);
    EXPECT_EQ(d.ScanLine(4), nullptr);
}

TEST(BitmapPlatform, AcceptedFormatsAndRefusals) {
    struct Case {
        TIEPixelFormat asked;
        bool ok;
        TIEPixelFormat got;
        int dibBits;
    } cases[] = {
        {ie1g, true, ie1g, 1},        {ie8p, true, ie8p, 8},         {ie8g, true, ie8g, 8},
        {ie16gray, true, ie8g, 8},    {ie24RGB, true, ie24RGB, 24},  {ie32RGBX, true, ie32RGBX, 32},
        {ie32f, false, ieNone, 0},    {ieCMYK, false, ieNone, 0},    {ieRGB48, false, ieNone, 0},
        {ieCIELab, false, ieNone, 0},
    };
    for (const Case& c : cases) {
        TIEBitmap b(0, 0, ieNone, ieTBitmap);
        const bool ok = b.Allocate(10, 10, c.asked);
        EXPECT_EQ(ok, c.ok) << IEPixelFormatName(c.asked);
        if (ok) {
            EXPECT_EQ(b.Location(), ieTBitmap);
            EXPECT_EQ(b.PixelFormat(), c.got) << IEPixelFormatName(c.asked);
            EXPECT_EQ(b.Width(), 10);
            ASSERT_NE(b.VclBitmap(), nullptr);
            EXPECT_EQ(b.VclBitmap()->BitCount(), c.dibBits);
            EXPECT_EQ(b.GetRow(0), b.VclBitmap()->ScanLine(0));
        } else {
            EXPECT_EQ(b.Width(), 0);
            EXPECT_EQ(b.Height(), 0);
            EXPECT_EQ(b.LastError(), std::string(IEPixelFormatName(c.asked)) +
                                         " pixel format not allowed when Location=ieTBitmap Please set "
                                         "TImageView.LegacyBitmap=false.");
        }
    }
}

TEST(BitmapPlatform, DescriptionRefreshedFromThePlatformBitmap) {
    TIEDibBitmap dib(4, 4, 24);
    {
        TIEBitmap b;
        b.WrapSystemBitmap(&dib, true);
        EXPECT_EQ(b.PixelFormat(), ie24RGB);
        dib.SetSize(9, 2);  // behind the container's back
        EXPECT_EQ(b.Width(), 9);
        EXPECT_EQ(b.Height(), 2);
        EXPECT_EQ(b.GetRow(1), dib.ScanLine(1));
        dib.SetBitCount(32);
        EXPECT_EQ(b.PixelFormat(), ie32RGBX);
        EXPECT_EQ(b.RowLength(), 36);
        dib.SetBitCount(1);
        EXPECT_EQ(b.PixelFormat(), ie1g);
        dib.SetBitCount(8);  // gray ramp
        EXPECT_EQ(b.PixelFormat(), ie8g);
        dib.SetColor(7, TIEDibColor{1, 2, 3, 0});
        EXPECT_EQ(b.PixelFormat(), ie8p);
        EXPECT_EQ(b.PaletteLength(), 256);
        EXPECT_EQ(b.GetPaletteEntry(7).r, 3);
        // an alpha channel stays ie8g whatever its colour table
        TIEBitmap alpha;
        alpha.isAlphaChannel = 1;
        alpha.WrapSystemBitmap(&dib, true);
        EXPECT_EQ(alpha.PixelFormat(), ie8g);
        alpha.WrapSystemBitmap(nullptr, false);
        // a palette entry written through the container reaches the platform
        b.SetPaletteEntry(7, 0x0A0B0Cu);
        EXPECT_EQ(dib.Color(7).red, 0x0A);
    }
    // external: still alive after the container is gone
    EXPECT_EQ(dib.Width(), 9);
}

TEST(BitmapPlatform, AssignFromEmptyLeavesImageAndAssignFillsPlatformRows) {
    TIEBitmap b(0, 0, ieNone, ieTBitmap);
    ASSERT_TRUE(b.Allocate(6, 4, ie24RGB));
    FillPattern(b);
    TIEBitmap empty;
    b.Assign(empty);
    EXPECT_EQ(b.Width(), 6);
    EXPECT_TRUE(HasPattern(b));

    TIEBitmap src(5, 3, ie8p);
    FillPattern(src);
    src.SetPaletteEntry(2, 0x112233u);
    src.GetAlphaChannel()->GetRow(1)[1] = 5;
    b.Assign(src);
    EXPECT_EQ(b.Location(), ieTBitmap);
    EXPECT_EQ(b.PixelFormat(), ie8p);
    EXPECT_EQ(b.VclBitmap()->BitCount(), 8);
    EXPECT_EQ(b.VclBitmap()->Color(2).red, 0x11);
    EXPECT_TRUE(HasPattern(b));
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetAlphaChannel()->Location(), ieInMemory);
    EXPECT_EQ(b.GetAlphaChannel()->GetRow(1)[1], 5);

    // 16-bit gray comes in as its 8-bit gray
    TIEBitmap g16(2, 1, ie16gray);
    g16.GetRow(0)[0] = 0x34;
    g16.GetRow(0)[1] = 0x12;
    b.Assign(g16);
    EXPECT_EQ(b.PixelFormat(), ie8g);
    EXPECT_EQ(b.GetRow(0)[0], 0x12);
}

TEST(BitmapPlatform, SizeChangesAndConversionsInPlace) {
    TIEBitmap b(0, 0, ieNone, ieTBitmap);
    ASSERT_TRUE(b.Allocate(10, 3, ie1g));
    for (int r = 0; r < 3; ++r) std::memset(b.GetRow(r), 0, 4);
    b.GetRow(1)[0] = 0x80;  // one white pixel at (0, 1)
    b.GetAlphaChannel();
    b.SetWidth(12);
    EXPECT_EQ(b.Width(), 12);
    EXPECT_EQ(b.GetAlphaChannel()->Width(), 12);
    EXPECT_EQ(b.GetRow(1)[0] & 0x80, 0x80);
    b.SetPixelFormat(ie24RGB);
    EXPECT_EQ(b.Location(), ieTBitmap);
    EXPECT_EQ(b.VclBitmap()->BitCount(), 24);
    EXPECT_EQ(b.GetRow(1)[0], 255);
    EXPECT_EQ(b.GetRow(1)[3], 0);
    EXPECT_TRUE(b.HasAlphaChannel());
    b.SetPixelFormat(ie8g);
    EXPECT_EQ(b.PixelFormat(), ie8g);
    EXPECT_EQ(b.GetRow(1)[0], 255);
    b.SetPixelFormat(ieCMYK);  // not a platform form: refused
    EXPECT_EQ(b.PixelFormat(), ie8g);

    // to and from the platform location
    TIEBitmap m(7, 5, ie24RGB);
    FillPattern(m);
    m.SetLocation(ieTBitmap);
    EXPECT_EQ(m.Location(), ieTBitmap);
    EXPECT_TRUE(HasPattern(m));
    m.SetLocation(ieInMemory);
    EXPECT_EQ(m.Location(), ieInMemory);
    EXPECT_EQ(m.VclBitmap(), nullptr);
    EXPECT_TRUE(HasPattern(m));
    TIEBitmap lab(3, 3, ieCIELab);
    FillPattern(lab);
    lab.SetLocation(ieTBitmap);  // refused: the image stays where it was
    EXPECT_EQ(lab.Location(), ieInMemory);
    EXPECT_TRUE(HasPattern(lab));
}

TEST(BitmapPlatform, AllocateOverAnImageGivesAClearedImageOfTheNewForm) {
    // The platform bitmap keeps its block from one image to the next; what
    // the next one sees must still be a cleared image of its own size and
    // form, its colour table that of the form, nothing of the image before.
    struct Step {
        int w, h;
        TIEPixelFormat f;
    } steps[] = {
        {300, 200, ie24RGB}, {310, 210, ie24RGB},  // grows
        {40, 30, ie24RGB},                         // shrinks far
        {41, 29, ie8g},      {41, 29, ie8p},       // same depth, other forms
        {64, 9, ie1g},       {100, 80, ie32RGBX},
    };
    // For a decoder (AllocateForRows) the pixels of 8 bits and more are its to
    // write; only the row padding must be cleared.
    for (bool forRows : {false, true}) {
        TIEBitmap b;
        b.SetLocation(ieTBitmap);
        for (const Step& s : steps) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + IEPixelFormatName(s.f) +
                         (forRows ? " for rows" : ""));
            b.SetDirty(true);  // a loaded image is dirty: Allocate must not keep it
            ASSERT_TRUE(forRows ? b.AllocateForRows(s.w, s.h, s.f) : b.Allocate(s.w, s.h, s.f));
            const int64_t pixels = forRows && s.f != ie1g ? (int64_t(s.w) * b.BitsPerPixel() + 7) / 8 : 0;
            ASSERT_EQ(b.Location(), ieTBitmap);
            ASSERT_EQ(b.Width(), s.w);
            ASSERT_EQ(b.Height(), s.h);
            ASSERT_EQ(b.PixelFormat(), s.f);
            ASSERT_EQ(b.VclBitmap()->Width(), s.w);
            for (int r = 0; r < s.h; ++r) {
                for (int64_t i = pixels; i < b.RowLength(); ++i) {
                    ASSERT_EQ(b.GetRow(r)[i], 0) << r << "," << i;
                }
            }
            if (s.f == ie8g) {
                EXPECT_TRUE(b.VclBitmap()->IsGrayRamp());
            }
            if (s.f == ie8p) {
                EXPECT_EQ(b.PaletteLength(), 256);
                EXPECT_EQ(b.GetPaletteEntry(200).r, 0);
            }
            // Rows reach every byte of the new block.
            for (int r = 0; r < s.h; ++r) std::memset(b.GetRow(r), 0xA5, static_cast<size_t>(b.RowLength()));
        }
    }
}

// While asked, the block a platform bitmap lets go of is the next one's:
// cleared, grown when too small, kept at the largest, freed when the last
// caller lets go. Without the request nothing is kept.
TEST(DibBitmap, AFreedBlockIsKeptForTheNextBitmapWhileAsked) {
    { TIEDibBitmap unkept(64, 64, 24); }
    EXPECT_EQ(TIEDibBitmap::KeptBlockBytes(), 0u);

    TIEDibBitmap::KeepFreedBlock(true);
    const uint8_t* first = nullptr;
    {
        TIEDibBitmap a(300, 200, 24);
        first = a.ScanLine(199);  // the start of the block
        std::memset(a.ScanLine(199), 0x5A, static_cast<size_t>(a.RowLength()) * 200);
    }
    EXPECT_EQ(TIEDibBitmap::KeptBlockBytes(), 900u * 200);
    {
        TIEDibBitmap b(100, 50, 8);  // smaller: the same block, cleared
        EXPECT_EQ(b.ScanLine(49), first);
        EXPECT_EQ(TIEDibBitmap::KeptBlockBytes(), 0u);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x) ASSERT_EQ(b.ScanLine(y)[x], 0) << x << "," << y;
        // A canvas grown within the block does not give it up.
        ASSERT_TRUE(b.ResizeBlock(120, 60));
        EXPECT_EQ(b.ScanLine(59), first);
    }
    EXPECT_EQ(TIEDibBitmap::KeptBlockBytes(),
              900u * 200);  // still the block's full size
    {
        TIEDibBitmap c(400, 300, 24);  // larger: the block grows
        for (int y = 0; y < 300; y += 37)
            for (int x = 0; x < 1200; x += 11) ASSERT_EQ(c.ScanLine(y)[x], 0) << x << "," << y;
        TIEDibBitmap d(10, 10,
                       24);  // a second one at the same time gets a block of its own
        EXPECT_NE(d.ScanLine(9), c.ScanLine(299));
    }
    EXPECT_EQ(TIEDibBitmap::KeptBlockBytes(),
              1200u * 300);              // the larger of the two stays
    TIEDibBitmap::KeepFreedBlock(true);  // calls nest
    TIEDibBitmap::KeepFreedBlock(false);
    EXPECT_EQ(TIEDibBitmap::KeptBlockBytes(), 1200u * 300);
    TIEDibBitmap::KeepFreedBlock(false);
    EXPECT_EQ(TIEDibBitmap::KeptBlockBytes(), 0u);
    { TIEDibBitmap unkept(64, 64, 24); }
    EXPECT_EQ(TIEDibBitmap::KeptBlockBytes(), 0u);
}

// A block taken for a decoder that writes every pixel is not cleared where
// the pixels go, but its room and row padding are: taking the room shows
// zeros there, never the image before.
TEST(DibBitmap, ABlockForRowsClearsItsRoomAndPaddingOnly) {
    TIEDibBitmap::KeepFreedBlock(true);
    for (int bits : {24, 8, 1}) {
        {
            TIEDibBitmap before(300, 200, 24);
            std::memset(before.ScanLine(199), 0x5A, static_cast<size_t>(before.RowLength()) * 200);
        }
        TIEDibBitmap d;
        ASSERT_TRUE(d.SetBitCount(bits));
        d.ReserveMargins(2, 3, 1, 4);
        ASSERT_TRUE(d.SetSizeForRows(4, 5));  // 7 pixels a canvas row: padded at 24 and 8 bits
        const int pixelBytes = bits == 1 ? 1 : 4 * bits / 8;
        const bool room = bits != 1;  // bilevel rows get none, and are cleared whole
        bool stale = false;
        for (int y = 0; y < 5; ++y)
            for (int i = 0; i < pixelBytes; ++i) stale |= d.ScanLine(y)[i] == 0x5A;
        EXPECT_EQ(stale, room) << bits;  // not cleared: no pass over the pixels
        if (room) {
            ASSERT_TRUE(d.TakeMargins());
        }
        const int left = room ? 2 : 0, top = room ? 3 : 0;
        for (int y = 0; y < d.Height(); ++y)
            for (int i = 0; i < d.RowLength(); ++i) {
                const bool pixel = y >= top && y < top + 5 && i >= left * bits / 8 && i < left * bits / 8 + pixelBytes;
                if (!pixel || !room) {
                    ASSERT_EQ(d.ScanLine(y)[i], 0) << bits << ": " << y << "," << i;
                }
            }
    }
    TIEDibBitmap::KeepFreedBlock(false);
}

// Room reserved around the image: rows lie where the larger canvas has them,
// taking the room moves none, copies and block changes see an ordinary
// image, and room that a row's padding would overrun is not given.
TEST(DibBitmap, RoomForABorderPutsRowsWhereTheCanvasHasThem) {
    TIEDibBitmap d;
    d.ReserveMargins(2, 3, 1, 4);
    ASSERT_TRUE(d.SetSize(5, 4));
    ASSERT_TRUE(d.HasMargins(2, 3, 1, 4));
    EXPECT_FALSE(d.HasMargins(2, 3, 1, 5));
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 15; ++i) d.ScanLine(y)[i] = PatternByte(y, i);
    const uint8_t* top = d.ScanLine(0);
    TIEDibBitmap copy(d);
    EXPECT_FALSE(copy.HasMargins(2, 3, 1, 4));
    ASSERT_TRUE(d.TakeMargins());
    EXPECT_FALSE(d.TakeMargins());
    ASSERT_EQ(d.Width(), 8);
    ASSERT_EQ(d.Height(), 11);
    EXPECT_EQ(d.ScanLine(3) + 2 * 3, top);  // not moved
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 15; ++i) {
            ASSERT_EQ(d.ScanLine(y + 3)[2 * 3 + i], PatternByte(y, i)) << y << "," << i;
            ASSERT_EQ(copy.ScanLine(y)[i], PatternByte(y, i)) << y << "," << i;
        }

    // A block change first gathers the rows into an ordinary block.
    TIEDibBitmap e;
    e.SetBitCount(8);
    e.ReserveMargins(4, 1, 4, 1);
    ASSERT_TRUE(e.SetSize(6, 3));
    ASSERT_TRUE(e.HasMargins(4, 1, 4, 1));
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 6; ++i) e.ScanLine(y)[i] = PatternByte(y, i);
    ASSERT_TRUE(e.ResizeBlock(6, 3));
    EXPECT_FALSE(e.HasMargins(4, 1, 4, 1));
    EXPECT_EQ(e.ScanLine(2) + e.RowLength(), e.ScanLine(1));
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 6; ++i) ASSERT_EQ(e.ScanLine(y)[i], PatternByte(y, i)) << y << "," << i;

    // No room: bilevel rows, and a row whose padding would reach past its
    // line (5 gray pixels take 8 bytes; 1 + 8 > the 8 of a 6-pixel line).
    TIEDibBitmap bits;
    bits.SetBitCount(1);
    bits.ReserveMargins(8, 1, 8, 1);
    ASSERT_TRUE(bits.SetSize(16, 2));
    EXPECT_FALSE(bits.HasMargins(8, 1, 8, 1));
    TIEDibBitmap gray;
    gray.SetBitCount(8);
    gray.ReserveMargins(1, 0, 0, 0);
    ASSERT_TRUE(gray.SetSize(5, 2));
    EXPECT_FALSE(gray.HasMargins(1, 0, 0, 0));
    EXPECT_FALSE(gray.TakeMargins());
}

// A platform image loaded with the border's room is bordered without a row
// moving, to the pixels of one loaded without it; a different enlargement
// takes the ordinary way to the same pixels.
TEST(BitmapPlatform, ReservedCanvasMarginsGiveTheSamePixelsWithoutMovingRows) {
    for (const bool matching : {true, false}) {
        SCOPED_TRACE(matching ? "matching room" : "other room");
        TIEBitmap plain, roomy;
        plain.SetLocation(ieTBitmap);
        roomy.SetLocation(ieTBitmap);
        roomy.ReserveCanvasMargins(3, 3, 3, 3);
        ASSERT_TRUE(plain.Allocate(7, 5, ie24RGB));
        ASSERT_TRUE(roomy.Allocate(7, 5, ie24RGB));
        FillPattern(plain);
        FillPattern(roomy);
        const uint8_t* top = roomy.GetRow(0);
        const int width = matching ? 3 : 2;
        plain.ResizeCanvas(7 + 2 * width, 5 + 2 * width, 0x00204080, 255, 1, 1);
        roomy.ResizeCanvas(7 + 2 * width, 5 + 2 * width, 0x00204080, 255, 1, 1);
        ASSERT_EQ(roomy.Width(), plain.Width());
        ASSERT_EQ(roomy.Height(), plain.Height());
        if (matching) {
            EXPECT_EQ(roomy.GetRow(3) + 3 * 3, top);
        }
        for (int y = 0; y < plain.Height(); ++y)
            ASSERT_EQ(0, std::memcmp(roomy.GetRow(y), plain.GetRow(y), static_cast<size_t>(3 * plain.Width()))) << y;
    }
}
