// Storage of the bitmap container: row layout, memory blocks, segments,
// temporary files, the platform bitmap and the operations that move pixels.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/imaging/BitmapTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;
namespace fs = std::filesystem;

namespace {

// Counts the entries whose names start with IMG-; rfind at position 0 tests only the start of the
// name.
int CountTempFiles(const fs::path& dir) {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("IMG-", 0) == 0) ++n;
    return n;
}

// Whether the process holds an open descriptor on the (deleted) path.
bool HasOpenDeletedFile(const std::string& path) {
    // On Linux each /proc/self/fd entry links to the file behind a descriptor, and the target of
    // an unlinked file ends in " (deleted)".
    for (auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target == path + " (deleted)") return true;
    }
    return false;
}

// The bytes really in the (deleted) temporary file at path, read through
// the process's own descriptor rather than through the bitmap's rows.
std::vector<uint8_t> RawTempFile(const std::string& path) {
    for (auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // Links that cannot be read are skipped along with links to other files.
        if (fs::read_symlink(e.path(), ec).string() != path + " (deleted)" || ec) continue;
        // Opening the /proc link reopens the file itself even though its name is gone from the
        // folder.
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        std::vector<uint8_t> bytes;
        uint8_t buf[65536];
        // Reads to the end in 64 KiB pieces; a read that returns 0 or an error ends the loop.
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
        ::close(fd);
        return bytes;
    }
    ADD_FAILURE() << "no open descriptor on " << path;
    return {};
}

// What the file of b's image must hold: the stored rows top-down, whole
// (padding included), as the rows lie without the flip.
std::vector<uint8_t> StoredRowsTopDown(TIEBitmap& b) {
    // rowFlip is cleared for the copy so that GetRow(r) returns stored row r, and it is set back
    // afterwards.
    const uint8_t flip = b.rowFlip;
    b.rowFlip = 0;
    std::vector<uint8_t> bytes;
    for (int r = 0; r < b.Height(); ++r) bytes.insert(bytes.end(), b.GetRow(r), b.GetRow(r) + b.RowLength());
    b.rowFlip = flip;
    return bytes;
}

// Every stored byte (padding too) set from its position.
void FillStoredBytes(TIEBitmap& b, int seed) {
    for (int r = 0; r < b.Height(); ++r) {
        uint8_t* p = b.GetRow(r);
        // The row padding is filled too, so comparing whole rows also checks that the padding was
        // copied.
        for (int64_t i = 0; i < b.RowLength(); ++i) p[i] = static_cast<uint8_t>(r * 131 + i * 17 + seed);
    }
}

}  // namespace

TEST(BitmapRowLength, EveryFormat) {
    struct Case {
        int width;
        TIEPixelFormat format;
        int alignment;
        int64_t expected;
    } cases[] = {
        {3, ie1g, 32, 4},      {3, ie24RGB, 32, 12}, {1, ie8g, 32, 4},     {5, ie1g, 32, 4},
        {33, ie1g, 32, 8},     {5, ie8p, 32, 8},     {5, ie8g, 32, 8},     {5, ie16gray, 32, 12},
        {5, ie24RGB, 32, 16},  {5, ie32f, 32, 20},   {5, ieCMYK, 32, 20},  {5, ieRGB48, 32, 32},
        {5, ieCIELab, 32, 16}, {5, ie32RGBX, 32, 20}, {5, ie24RGB, 8, 15}, {5, ie24RGB, 64, 16},
        {3, ie1g, 8, 1},
    };
    // Rows are padded to the alignment in bits. Five ie24RGB pixels take 15 bytes, which is 16 at
    // 32 bits and 15 at 8. Thirty-three bilevel pixels take 5 bytes, padded to 8. Five ieRGB48
    // pixels take 30 bytes, padded to 32.
    for (const Case& c : cases) {
        TIEBitmap b;
        b.SetRowAlignment(c.alignment);
        ASSERT_TRUE(b.Allocate(c.width, 2, c.format)) << IEPixelFormatName(c.format);
        EXPECT_EQ(b.RowLength(), c.expected) << IEPixelFormatName(c.format) << " width " << c.width << " A "
                                              << c.alignment;
        // The free function IERowLength must agree with what Allocate produced.
        EXPECT_EQ(IERowLength(c.width, IEBitsPerPixel(c.format), c.alignment), c.expected);
    }
}

TEST(BitmapAllocate, RefusesEmptySizesAndNone) {
    struct Case {
        int w, h;
        TIEPixelFormat f;
    } cases[] = {{0, 10, ie24RGB}, {10, 0, ie8g}, {-3, 5, ie1g}, {4, 4, ieNone}};
    for (const Case& c : cases) {
        // Each case starts from a real 8 × 8 image, so a refused Allocate is shown to leave the
        // bitmap empty rather than keep the old image.
        TIEBitmap b(8, 8, ie24RGB);
        EXPECT_FALSE(b.Allocate(c.w, c.h, c.f));
        EXPECT_EQ(b.Width(), 0);
        EXPECT_EQ(b.Height(), 0);
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_EQ(b.GetRow(0), nullptr);
    }
}

TEST(BitmapMemory, RowsBottomUpFromA64ByteBoundary) {
    TIEBitmap b(7, 5, ie24RGB);
    ASSERT_EQ(b.Location(), ieInMemory);
    // The block begins with the bottom line on a 64-byte boundary, and each higher row lies one
    // RowLength before the row below it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetRow(4)) % 64, 0u);  // the block starts with the bottom line
    for (int r = 0; r < 4; ++r) EXPECT_EQ(b.GetRow(r) - b.GetRow(r + 1), b.RowLength());
    FillPattern(b);
    b.rowFlip = 1;
    // With rowFlip set, GetRow(0) returns the stored bottom row, which is row 4 of the pattern.
    EXPECT_EQ(b.GetRow(0)[0], PatternByte(4, 0));
}

TEST(BitmapAllocate, SameSizeKeepsStorageUntilDirty) {
    TIEBitmap b(16, 16, ie8g);
    uint8_t* before = b.GetRow(0);
    FillPattern(b);
    ASSERT_TRUE(b.Allocate(16, 16, ie8g));
    // With the same size and format on a clean image, the rows and their contents are kept.
    EXPECT_EQ(b.GetRow(0), before);
    EXPECT_TRUE(HasPattern(b));
    b.SetDirty(true);
    ASSERT_TRUE(b.Allocate(16, 16, ie8g));
    // A dirty image is allocated anew, and that also clears the dirty flag.
    EXPECT_FALSE(b.IsDirty());
}

TEST(BitmapAllocate, ThresholdChoosesFileOrMemory) {
    SettingsGuard guard;
    TempDir dir;
    IEGlobalSettings().tempFolder = dir.path().string();
    TIEBitmap b;
    b.SetMemoryThreshold(1000);
    // 100 × 100 × 3 = 30000 bytes is above the 1000-byte threshold, so the image goes to a file;
    // 10 × 10 pixels, about 300 bytes, stay in memory.
    ASSERT_TRUE(b.Allocate(100, 100, ie24RGB));
    EXPECT_EQ(b.Location(), ieTempFile);
    FillPattern(b);
    EXPECT_TRUE(HasPattern(b));
    ASSERT_TRUE(b.Allocate(10, 10, ie24RGB));
    EXPECT_EQ(b.Location(), ieInMemory);
}

TEST(BitmapAllocate, ThresholdFromGlobalSettings) {
    SettingsGuard guard;
    IEGlobalSettings().memoryThreshold = 4096;
    TIEBitmap b;
    EXPECT_EQ(b.MemoryThreshold(), 4096);
    IEGlobalSettings().memoryThreshold = -1;
    TIEBitmap c;
    const int64_t phys = static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
    // A threshold of −1 means physical memory divided by 1.1, truncated to whole bytes.
    EXPECT_EQ(c.MemoryThreshold(), static_cast<int64_t>(phys / 1.1));
}

TEST(BitmapTempFile, MemoryToFileAndBackKeepsPixels) {
    SettingsGuard guard;
    TempDir dir;
    IEGlobalSettings().tempFolder = dir.path().string();
    for (TIEPixelFormat f : {ie1g, ie8p, ie24RGB, ieRGB48}) {
        TIEBitmap b(37, 23, f);
        ASSERT_EQ(b.Location(), ieInMemory);
        FillPattern(b);
        if (f == ie8p) b.SetPaletteEntry(5, 0x123456u);
        // A threshold of 100 lets the move to file happen, and 2^40 later lets the image move back
        // to memory.
        b.SetMemoryThreshold(100);
        b.SetLocation(ieTempFile);
        EXPECT_EQ(b.Location(), ieTempFile) << IEPixelFormatName(f);
        EXPECT_TRUE(HasPattern(b)) << IEPixelFormatName(f);
        b.SetMemoryThreshold(int64_t{1} << 40);
        b.SetLocation(ieInMemory);
        EXPECT_EQ(b.Location(), ieInMemory);
        EXPECT_TRUE(HasPattern(b)) << IEPixelFormatName(f);
        EXPECT_EQ(b.PixelFormat(), f);
        // The palette travels with the pixels in both directions.
        if (f == ie8p) { EXPECT_EQ(b.GetPaletteEntry(5).r, 0x12); }
    }
}

TEST(BitmapTempFile, NamedAndUnlinkedAtOnceAndClosedOnRelease) {
    SettingsGuard guard;
    TempDir dir;
    IEGlobalSettings().tempFolder = dir.path().string();
    std::string name;
    {
        TIEBitmap b;
        b.SetMemoryThreshold(0);
        ASSERT_TRUE(b.Allocate(64, 64, ie24RGB));
        ASSERT_EQ(b.Location(), ieTempFile);
        name = b.TempFileName();
        // The file is named in the chosen folder in the form IMG- plus eight hex digits plus .tmp,
        // yet it is already unlinked: the folder has no entry and only an open descriptor remains.
        EXPECT_EQ(fs::path(name).parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(fs::path(name).filename().string(), std::regex("IMG-[0-9A-F]{8}\\.tmp")));
        EXPECT_EQ(CountTempFiles(dir.path()), 0) << "the name must be gone while the bitmap lives";
        EXPECT_TRUE(HasOpenDeletedFile(name));
        FillPattern(b);
        EXPECT_TRUE(HasPattern(b));
    }
    EXPECT_EQ(CountTempFiles(dir.path()), 0);
    // Destroying the bitmap closes the descriptor.
    EXPECT_FALSE(HasOpenDeletedFile(name)) << "the file must be closed with the storage";
}

TEST(BitmapTempFile, UncreatableFileFallsBackToMemory) {
    SettingsGuard guard;
    TempDir dir;
    // A folder that does not exist makes file creation fail.
    IEGlobalSettings().tempFolder = (dir.path() / "missing").string();
    TIEBitmap b;
    b.SetMemoryThreshold(10);
    ASSERT_TRUE(b.Allocate(20, 20, ie8g));
    // The failure is not fatal: the pixels go to memory, and LastError starts with the path that
    // could not be created.
    EXPECT_EQ(b.Location(), ieInMemory);
    EXPECT_EQ(b.LastError().rfind("Unable to create " + (dir.path() / "missing").string(), 0), 0u)
        << b.LastError();
    FillPattern(b);
    EXPECT_TRUE(HasPattern(b));
}

TEST(BitmapTempFile, GetRowKeepSurvivesOtherRowsAndAccessModeGovernsWriteBack) {
    SettingsGuard guard;
    TempDir dir;
    IEGlobalSettings().tempFolder = dir.path().string();
    TIEBitmap b;
    b.SetMemoryThreshold(0);
    ASSERT_TRUE(b.Allocate(16, 8, ie8g));
    FillPattern(b);

    // A kept row stays valid while GetRow moves through every other row of the file.
    uint8_t* kept = b.GetRowKeep(2);
    for (int r = 0; r < 8; ++r) b.GetRow(r);  // other rows come and go
    EXPECT_EQ(kept[0], PatternByte(2, 0));
    kept[0] = 0xEE;
    // Releasing the row writes the change back, so a later GetRow reads 0xEE.
    b.ReleaseRow(2);
    EXPECT_EQ(b.GetRow(2)[0], 0xEE);

    // read-only access: a changed row is not written back
    b.SetAccessMode(iemRead);
    // In read mode the change to row 3 is dropped when GetRow(4) replaces the buffered row, so row
    // 3 keeps its pattern byte.
    b.GetRow(3)[0] = 0x55;
    b.GetRow(4);
    b.SetAccessMode(iemReadWrite);
    EXPECT_EQ(b.GetRow(3)[0], PatternByte(3, 0));
}

TEST(BitmapAssign, FileToFileCopiesAndStaysIndependent) {
    SettingsGuard guard;
    TempDir dir;
    IEGlobalSettings().tempFolder = dir.path().string();
    TIEBitmap src;
    src.SetMemoryThreshold(0);
    // 300 × 1200 × 3 = 1,080,000 bytes, which is above 1 MiB.
    ASSERT_TRUE(src.Allocate(300, 1200, ie24RGB));  // > 1 MiB: several pieces
    FillPattern(src);
    // This change is held only in the source's row buffer, and the copy must still include it.
    src.GetRow(7)[1] = 0xAB;  // still held in the row buffer when Assign starts
    TIEBitmap dst;
    dst.SetMemoryThreshold(0);
    dst.Assign(src);
    ASSERT_EQ(dst.Location(), ieTempFile);
    EXPECT_NE(dst.TempFileName(), src.TempFileName());
    EXPECT_EQ(dst.GetRow(7)[1], 0xAB);
    dst.GetRow(7)[1] = PatternByte(7, 1);
    EXPECT_TRUE(HasPattern(dst));
    // A later change to the source, flushed by GetRow(1), must not reach the copy.
    src.GetRow(0)[0] = 0;
    src.GetRow(1);
    EXPECT_EQ(dst.GetRow(0)[0], PatternByte(0, 0));
}

TEST(BitmapAssign, AcrossLocationsAndRowAlignments) {
    SettingsGuard guard;
    TempDir dir;
    IEGlobalSettings().tempFolder = dir.path().string();
    TIEBitmap mem(50, 30, ie24RGB);
    FillPattern(mem);
    mem.rowFlip = 1;
    mem.ditherMethod = 0;
    mem.grayRangeLow = 3;
    mem.grayRangeHigh = 9;
    // A four-byte colour profile is copied along with rowFlip, the dither method and the gray
    // range.
    mem.ColorProfile().LoadFromBuffer(reinterpret_cast<const uint8_t*>("icc!"), 4);
    TIEBitmap file;
    file.SetMemoryThreshold(0);
    file.Assign(mem);
    EXPECT_EQ(file.Location(), ieTempFile);
    EXPECT_EQ(file.rowFlip, 1);
    EXPECT_EQ(file.ditherMethod, 0);
    EXPECT_EQ(file.grayRangeHigh, 9);
    EXPECT_EQ(file.ColorProfile().Size(), 4u);
    // Both bitmaps are flipped, so row 0 of each is the same stored row.
    EXPECT_EQ(file.GetRow(0)[0], mem.GetRow(0)[0]);  // same rows through the flip
    file.rowFlip = 0;
    mem.rowFlip = 0;
    EXPECT_TRUE(HasPattern(file));
    TIEBitmap back;
    back.Assign(file);
    EXPECT_EQ(back.Location(), ieInMemory);
    EXPECT_TRUE(HasPattern(back));
}

TEST(BitmapAssign, AlphaChannelCopiedOrDropped) {
    TIEBitmap withAlpha(4, 3, ie24RGB);
    withAlpha.GetAlphaChannel()->GetRow(1)[2] = 77;
    TIEBitmap plain(4, 3, ie24RGB);
    plain.Assign(withAlpha);
    ASSERT_TRUE(plain.HasAlphaChannel());
    EXPECT_EQ(plain.GetAlphaChannel()->GetRow(1)[2], 77);
    // Pixels the source alpha set to nothing else read as opaque 255, and the copy owns a channel
    // of its own.
    EXPECT_EQ(plain.GetAlphaChannel()->GetRow(0)[0], 255);
    EXPECT_NE(plain.GetAlphaChannel(), withAlpha.GetAlphaChannel());
    TIEBitmap none(2, 2, ie8g);
    plain.Assign(none);
    // Assigning an image without alpha drops the existing channel.
    EXPECT_FALSE(plain.HasAlphaChannel());
}

TEST(BitmapAlpha, CreatedOpaqueAndFollowsSizeChanges) {
    TIEBitmap b(10, 6, ie24RGB);
    FillPattern(b);
    TIEBitmap* a = b.GetAlphaChannel();
    ASSERT_EQ(a->PixelFormat(), ie8g);
    // A new alpha channel is 8-bit gray and is marked both as alpha and as full.
    EXPECT_TRUE(a->isAlphaChannel);
    EXPECT_TRUE(a->fullFlag);
    for (int r = 0; r < 6; ++r)
        for (int x = 0; x < 10; ++x) a->GetRow(r)[x] = static_cast<uint8_t>(r * 10 + x);
    // Widening by 2 keeps the first 10 columns of both the image and its alpha.
    b.SetWidth(12);
    EXPECT_EQ(b.Width(), 12);
    ASSERT_EQ(a->Width(), 12);
    EXPECT_TRUE(HasPattern(b, 10));
    for (int r = 0; r < 6; ++r)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(a->GetRow(r)[x], r * 10 + x);
    b.SetHeight(4);
    EXPECT_EQ(a->Height(), 4);
    EXPECT_TRUE(HasPattern(b, 10));
    // Cutting to 4 rows keeps the top rows, so alpha row 3, column 9 still holds 3 × 10 + 9 = 39.
    EXPECT_EQ(a->GetRow(3)[9], 39);
    EXPECT_FALSE(b.fullFlag);
    b.Allocate(5, 5, ie24RGB);
    // A fresh Allocate drops the alpha channel.
    EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(BitmapResize, KeepsTopRowsForFileStorageFlipAndPalette) {
    SettingsGuard guard;
    TempDir dir;
    IEGlobalSettings().tempFolder = dir.path().string();
    TIEBitmap b;
    b.SetMemoryThreshold(0);
    ASSERT_TRUE(b.Allocate(9, 7, ie8p));
    b.SetPaletteEntry(3, 0xA0B0C0u);
    FillPattern(b);
    // In file storage the image is made taller, then narrower, then 7 rows again; the first 5
    // columns of the 7 original rows survive, and so does the palette.
    b.SetHeight(9);
    b.SetWidth(5);
    EXPECT_EQ(b.Location(), ieTempFile);
    EXPECT_EQ(b.GetPaletteEntry(3).b, 0xC0);
    b.SetHeight(7);
    EXPECT_TRUE(HasPattern(b, 5));

    TIEBitmap f(4, 4, ie8g);
    f.rowFlip = 1;
    FillPattern(f);
    // With rowFlip set, the rows kept on growth are the top rows as GetRow sees them.
    f.SetHeight(6);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(f.GetRow(r)[0], PatternByte(r, 0)) << r;
}

TEST(BitmapSegments, UsedWhenOneBlockIsRefused) {
    SettingsGuard guard;
    TempDir dir;
    IEGlobalSettings().tempFolder = dir.path().string();
    // Any single block above 1000 bytes is refused; 101 × 3 × 57 = 17271 bytes before padding is
    // far above that, so the image falls back to segments.
    quillet::detail::SetBitmapBlockRefusalSize(1000);
    TIEBitmap b(101, 57, ie24RGB);
    ASSERT_FALSE(b.IsEmpty());
    EXPECT_EQ(b.Location(), ieInMemory);
    EXPECT_EQ(b.SegmentCount(), 4);
    FillPattern(b);
    EXPECT_TRUE(HasPattern(b));
    // Unlike a single block, segment rows run top-down, so row 1 lies after row 0.
    EXPECT_EQ(b.GetRow(1) - b.GetRow(0), b.RowLength());  // segments run top-down
    quillet::detail::SetBitmapBlockRefusalSize(0);
    TIEBitmap copy(b);
    // With the refusal off the copy gets one block again, and SegmentCount 0 means it has no
    // segments.
    EXPECT_EQ(copy.SegmentCount(), 0);
    EXPECT_TRUE(HasPattern(copy));

    // no segments either: the temporary file takes the pixels
    quillet::detail::SetBitmapBlockRefusalSize(1000);
    // With segments refused as well, the temporary file takes the pixels.
    quillet::detail::SetBitmapSegmentRefusal(true);
    TIEBitmap f(101, 57, ie24RGB);
    EXPECT_EQ(f.Location(), ieTempFile);
    FillPattern(f);
    EXPECT_TRUE(HasPattern(f));

    // With file fallback forbidden as well, nothing is left, so Allocate fails and the width stays
    // 0.
    IEGlobalSettings().allowFileFallback = false;
    TIEBitmap none;
    EXPECT_FALSE(none.Allocate(101, 57, ie24RGB));
    EXPECT_EQ(none.Width(), 0);
}

TEST(BitmapMoveImage, HandsEverythingOver) {
    TIEBitmap src(6, 4, ie8p);
    FillPattern(src);
    src.SetPaletteEntry(1, 0x010203u);
    src.GetAlphaChannel()->GetRow(0)[0] = 9;
    TIEBitmap dst(3, 3, ie24RGB);
    // Moving hands over the pixels, palette and alpha, and leaves the source empty with no palette
    // or alpha.
    src.MoveImageTo(dst);
    EXPECT_TRUE(src.IsEmpty());
    EXPECT_FALSE(src.HasAlphaChannel());
    EXPECT_EQ(src.PaletteLength(), 0);
    EXPECT_EQ(dst.Width(), 6);
    EXPECT_EQ(dst.PixelFormat(), ie8p);
    EXPECT_TRUE(HasPattern(dst));
    EXPECT_EQ(dst.GetPaletteEntry(1).g, 0x02);
    ASSERT_TRUE(dst.HasAlphaChannel());
    EXPECT_EQ(dst.GetAlphaChannel()->GetRow(0)[0], 9);
    // the emptied bitmap is usable again
    ASSERT_TRUE(src.Allocate(2, 2, ie8g));
}

TEST(BitmapFreeImage, ReleasesWithOrWithoutAlpha) {
    TIEBitmap b(4, 4, ie24RGB);
    b.GetAlphaChannel();
    b.fullFlag = 1;
    // FreeImage(false) clears the pixels, the bits per pixel and fullFlag but keeps the alpha
    // channel; FreeImage(true) drops the alpha as well.
    b.FreeImage(false);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.BitsPerPixel(), 0);
    EXPECT_FALSE(b.fullFlag);
    EXPECT_TRUE(b.HasAlphaChannel());
    b.FreeImage(true);
    EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(BitmapPalette, EntriesOutsideAreIgnoredAndCopyReplaces) {
    TIEBitmap b(2, 2, ie8p);
    EXPECT_EQ(b.PaletteLength(), 256);
    // The value is read low byte first, so 0x11 goes to blue and 0x33 to red.
    b.SetPaletteEntry(0, 0x00332211u);  // low byte first: blue
    TRGB c{7, 7, 7};
    b.GetPaletteEntry(0, c);
    EXPECT_EQ(c.b, 0x11);
    EXPECT_EQ(c.g, 0x22);
    EXPECT_EQ(c.r, 0x33);
    // Indexes outside 0..255 are ignored when setting, and when reading they leave the TRGB
    // untouched.
    b.SetPaletteEntry(256, 0xFFFFFFu);
    b.SetPaletteEntry(-1, 0xFFFFFFu);
    TRGB untouched{7, 7, 7};
    b.GetPaletteEntry(300, untouched);
    EXPECT_EQ(untouched.r, 7);
    b.SetPaletteTarget(16);
    TIEBitmap d(2, 2, ie8g);
    // Copying gives the target the palette length and the palette target.
    b.CopyPaletteTo(d);
    EXPECT_EQ(d.PaletteLength(), 256);
    EXPECT_EQ(d.PaletteTarget(), 16);
    TIEBitmap noPal(1, 1, ie24RGB);
    noPal.CopyPaletteTo(d);
    EXPECT_EQ(d.PaletteLength(), 0);
    // Copying from an image with no palette clears the target's palette and resets its palette
    // target to 256.
    EXPECT_EQ(d.PaletteTarget(), 256);
}

TEST(BitmapCopyRect, BlocksCutAndMixedFormats) {
    TIEBitmap src(10, 10, ie24RGB);
    FillPattern(src);
    TIEBitmap dst(6, 6, ie24RGB);
    for (int r = 0; r < 6; ++r) std::memset(dst.GetRow(r), 0, 18);
    // negative destination cuts the block's leading part
    src.CopyRect(dst, 2, 3, 4, 4, -1, -2);
    // The arguments are source x, y, width and height, then destination x and y. A dx of −1 and a
    // dy of −2 drop 1 column and 2 rows, so dst (0, 0) is source pixel (3, 5), byte 3 × 3 of row
    // 5, and a block of 3 columns by 2 rows remains.
    EXPECT_EQ(dst.GetRow(0)[0], PatternByte(5, 3 * 3));
    EXPECT_EQ(dst.GetRow(1)[8], PatternByte(6, 3 * 3 + 8));
    EXPECT_EQ(dst.GetRow(2)[0], 0);  // only 2 rows remained
    EXPECT_EQ(dst.GetRow(0)[9], 0);  // only 3 columns remained

    // bilevel with bit offsets that are not byte aligned
    TIEBitmap bits(20, 2, ie1g);
    for (int r = 0; r < 2; ++r) std::memset(bits.GetRow(r), 0, 4);
    bits.GetRow(0)[0] = 0xA5;
    bits.GetRow(0)[1] = 0x3C;
    TIEBitmap bits2(20, 1, ie1g);
    std::memset(bits2.GetRow(0), 0xFF, 4);
    // Ten bits starting at bit 3 go to bit 5; bits 4 and 15, just outside the run, must stay set
    // in the all-ones row.
    bits.CopyRect(bits2, 3, 0, 10, 1, 5, 0);
    auto bit = [](TIEBitmap& b, int x) { return (b.GetRow(0)[x >> 3] >> (7 - (x & 7))) & 1; };
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bit(bits2, 5 + i), bit(bits, 3 + i)) << i;
    EXPECT_EQ(bit(bits2, 4), 1);
    EXPECT_EQ(bit(bits2, 15), 1);

    // ie1g into ie24RGB expands; other mixed pairs copy nothing
    TIEBitmap rgb(3, 1, ie24RGB);
    std::memset(rgb.GetRow(0), 0x11, 9);
    bits.CopyRect(rgb, 0, 0, 3, 1, 0, 0);  // bits 1, 0, 1
    // 0xA5 starts with the bits 101: a set bit becomes 255 in each byte of its pixel and a clear
    // bit becomes 0.
    EXPECT_EQ(rgb.GetRow(0)[0], 255);
    EXPECT_EQ(rgb.GetRow(0)[4], 0);
    EXPECT_EQ(rgb.GetRow(0)[8], 255);
    TIEBitmap gray(3, 1, ie8g);
    std::memset(gray.GetRow(0), 0x11, 3);
    // ie24RGB into ie8g is not a copied pair, so the gray row keeps its 0x11.
    src.CopyRect(gray, 0, 0, 3, 1, 0, 0);
    EXPECT_EQ(gray.GetRow(0)[0], 0x11);
}

TEST(BitmapConstruct, RectangleCopyTakesAlpha) {
    TIEBitmap src(8, 8, ie8g);
    FillPattern(src);
    src.GetAlphaChannel()->GetRow(3)[4] = 12;
    // The corners are inclusive: x 2..5 and y 1..4 give a 4 × 4 image, so part (0, 0) is source
    // (2, 1) and alpha (4, 3) lands at (2, 2).
    TIEBitmap part(src, 2, 1, 5, 4);
    EXPECT_EQ(part.Width(), 4);
    EXPECT_EQ(part.Height(), 4);
    EXPECT_EQ(part.GetRow(0)[0], PatternByte(1, 2));
    ASSERT_TRUE(part.HasAlphaChannel());
    EXPECT_EQ(part.GetAlphaChannel()->GetRow(2)[2], 12);
}

TEST(BitmapAssignImage, KeepsOwnAlphaAndAttributes) {
    TIEBitmap src(5, 5, ie24RGB);
    FillPattern(src);
    src.ditherMethod = 0;
    src.fullFlag = 1;
    TIEBitmap dst(5, 5, ie24RGB);
    dst.GetAlphaChannel()->GetRow(0)[0] = 3;
    // AssignImage takes only the pixels: dst keeps its own alpha, and ditherMethod and fullFlag do
    // not come from src.
    dst.AssignImage(src);
    EXPECT_TRUE(HasPattern(dst));
    ASSERT_TRUE(dst.HasAlphaChannel());
    EXPECT_EQ(dst.GetAlphaChannel()->GetRow(0)[0], 3);
    EXPECT_EQ(dst.ditherMethod, 1);
    EXPECT_FALSE(dst.fullFlag);
}

TEST(BitmapAssign, KeepingFileRewritesTheOpenFileAcrossSizesAndStorages) {
    // One temporary-file bitmap takes images of other sizes, smaller and
    // larger, from every kind of memory storage; its file must end up
    // holding exactly the new image's rows top-down (no stale tail, no
    // reversed or shifted rows), under the same open file.
    SettingsGuard guard;
    TempDir dir;
    IEGlobalSettings().tempFolder = dir.path().string();
    struct Case {
        const char* what;
        int w, h;
        TIEPixelFormat f;
        std::function<void(TIEBitmap&)> make;
    };
    // Keeps the source in memory whatever its size.
    auto inMemory = [](TIEBitmap& b) { b.SetMemoryThreshold(INT64_MAX); };
    const Case cases[] = {
        // more rows than one system call takes: the batches must line up
        {"block, many rows", 37, 2500, ie24RGB, inMemory},
        {"small block", 5, 3, ie8g, inMemory},
        {"segments (top-down runs)", 50, 2100, ie8g,
         [](TIEBitmap& b) {
             b.SetMemoryThreshold(INT64_MAX);
             // Forces segments for this source; the refusal is reset right after its Allocate, so
             // no other bitmap is affected.
             quillet::detail::SetBitmapBlockRefusalSize(1000);
         }},
        {"platform bitmap with palette", 33, 20, ie8p, [](TIEBitmap& b) { b.SetLocation(ieTBitmap); }},
        {"bilevel block", 70, 1100, ie1g, inMemory},
        {"flipped rows", 9, 7, ie16gray, [](TIEBitmap& b) {
             b.SetMemoryThreshold(INT64_MAX);
             b.rowFlip = 1;
         }},
    };

    TIEBitmap snap;
    snap.SetMemoryThreshold(0);
    ASSERT_TRUE(snap.Allocate(120, 90, ie24RGB));
    // The target file holds at least 120 × 90 × 3 = 32400 bytes, more than some sources and less
    // than others, and it is filled so that stale bytes would show.
    FillStoredBytes(snap, 0xEE);
    const std::string name = snap.TempFileName();
    int seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TIEBitmap src;
        c.make(src);
        ASSERT_TRUE(src.Allocate(c.w, c.h, c.f));
        quillet::detail::SetBitmapBlockRefusalSize(0);
        if (c.h == 2100) {
            // The 2100-row source must really be split into more than one segment.
            ASSERT_GT(src.SegmentCount(), 1);
        }
        if (c.f == ie8p) src.SetPaletteEntry(9, TRGB{1, 2, 3});
        FillStoredBytes(src, ++seed);
        src.ColorProfile().SetRaw({4, 5});
        // The expected file bytes are taken before the assignment.
        const std::vector<uint8_t> want = StoredRowsTopDown(src);

        ASSERT_TRUE(snap.AssignKeepingFile(src));
        // The file keeps its name, so the same open file was rewritten, and no named file appears
        // in the folder.
        EXPECT_EQ(snap.TempFileName(), name);
        EXPECT_EQ(snap.Location(), ieTempFile);
        EXPECT_EQ(CountTempFiles(dir.path()), 0);
        ASSERT_EQ(snap.Width(), c.w);
        ASSERT_EQ(snap.Height(), c.h);
        ASSERT_EQ(snap.PixelFormat(), c.f);
        EXPECT_EQ(snap.rowFlip, src.rowFlip);
        EXPECT_EQ(snap.ColorProfile().Size(), 2u);
        ASSERT_EQ(snap.PaletteLength(), src.PaletteLength());
        if (c.f == ie8p) {
            EXPECT_EQ(snap.GetPaletteEntry(9).b, src.GetPaletteEntry(9).b);
            EXPECT_EQ(snap.GetPaletteEntry(9).r, src.GetPaletteEntry(9).r);
        }
        const std::vector<uint8_t> raw = RawTempFile(name);
        // The file size must equal the new image's size, which shows no stale tail left from a
        // larger image.
        ASSERT_EQ(raw.size(), want.size());
        ASSERT_TRUE(raw == want);
        // Every h/7-th row, or every row when h is below 14, is also compared through GetRow.
        for (int r = 0; r < c.h; r += std::max(1, c.h / 7))
            ASSERT_EQ(0, std::memcmp(snap.GetRow(r), src.GetRow(r), static_cast<size_t>(src.RowLength()))) << r;

        // A new file by plain Assign holds the same bytes.
        TIEBitmap fresh;
        fresh.SetMemoryThreshold(0);
        fresh.Assign(src);
        ASSERT_EQ(fresh.Location(), ieTempFile);
        // A plain Assign into a fresh file-backed bitmap must write the same bytes.
        EXPECT_TRUE(RawTempFile(fresh.TempFileName()) == want);
    }
}

TEST(BitmapAssign, KeepingFileRefusesWhereANewAllocationWouldNotUseAFile) {
    SettingsGuard guard;
    TempDir dir;
    IEGlobalSettings().tempFolder = dir.path().string();
    TIEBitmap src(20, 10, ie8g, ieInMemory);
    FillPattern(src);

    TIEBitmap memory(6, 6, ie8g, ieInMemory);
    memory.SetMemoryThreshold(INT64_MAX);
    ASSERT_TRUE(memory.Allocate(6, 6, ie8g));
    // This bitmap lives in memory, so there is no file to keep: the call refuses and the 6 × 6
    // image stays.
    EXPECT_FALSE(memory.AssignKeepingFile(src));
    EXPECT_EQ(memory.Width(), 6);

    TIEBitmap file;
    file.SetMemoryThreshold(0);
    ASSERT_TRUE(file.Allocate(6, 6, ie8g));
    FillPattern(file);
    // A 20 × 10 gray image is 200 bytes, below 10000, so a new allocation would use memory; the
    // call refuses and the file image stays intact.
    file.SetMemoryThreshold(10000);  // the 200-byte image would go to memory
    EXPECT_FALSE(file.AssignKeepingFile(src));
    EXPECT_EQ(file.Width(), 6);
    EXPECT_TRUE(HasPattern(file));

    TIEBitmap empty;
    file.SetMemoryThreshold(0);
    // An empty source and the bitmap itself are both refused, and the image is unchanged.
    EXPECT_FALSE(file.AssignKeepingFile(empty));
    EXPECT_FALSE(file.AssignKeepingFile(file));
    EXPECT_EQ(file.Width(), 6);
    EXPECT_TRUE(HasPattern(file));
}
