// The load and save front, with test codecs standing in for the real ones.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "codecs/IEInitialize.h"
#include "imageio/TIECodecEntryPoints.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TImageIO.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "views/TImageView.h"
#include "tests/imageio/TiffBuilder.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;
namespace fs = std::filesystem;

namespace {

// What the test codecs saw and what they are told to do.
struct Fake {
    // Counters that tests compare after loads and saves. SetUp resets the whole struct, and the
    // save-chain test also resets it for each row.
    int jpegReads = 0, jpegWrites = 0, tiffReads = 0, tiffWrites = 0, refreshes = 0;
    std::string firstBytes;  // the first 4 bytes the reader saw
    // Options copied from the last read call. invertCmyk and keepStored start true, the opposite
    // of what a full JPEG load passes, so the later assertions only hold if the front set each
    // option itself.
    bool paramsOnly = false;
    bool readIcc = false, applyIcc = false, invertCmyk = true, readMetadata = false, keepStored = true;
    // Copied from the JPEG options; a full load is expected to pass -1.
    int maxLines = 0;
    bool relativeToPosition = false;
    // The pixel format the writer received, after any conversion the front made first. It is
    // ieNone when the TIFF writer is given no bitmap.
    TIEPixelFormat writtenFormat = ieNone;
    int dpiX = 0, dpiY = 0;  // resolution the reader reports
    // The size both test readers report and allocate.
    int width = 8, height = 4;
    // When set, the TIFF reader fills the mask slot it is handed with the value 77.
    bool giveMask = false;
    enum Mode { Succeed, FailHalfWay, Throw } writeMode = Succeed;
    // Written on success: 14 bytes, which the stream-header test expects to find after the 12-byte
    // header.
    std::string payload = "NEW IMAGE DATA";
};
// The test codecs are plain functions placed in the entry-point table, so they reach their
// settings through this global.
Fake g;

// Allocates and fills, so no test reads pixels nobody wrote.
bool Alloc(TIEBitmap* b, int w, int h, TIEPixelFormat pf, uint8_t value = 0x5A) {
    // Returns false if Allocate fails, before touching any row. Otherwise it sets all RowLength
    // bytes of every row to value.
    if (!b->Allocate(w, h, pf)) return false;
    for (int y = 0; y < h; ++y) std::fill(b->GetRow(y), b->GetRow(y) + b->RowLength(), value);
    return true;
}

// Accepts data that starts with the JPEG start marker, like the real reader.
TLoadResult FakeReadJpeg(TStream& source, TIEBitmap& bitmap, const TJpegReadOptions& o, TProgressRec& progress,
                         TIOParamsVals& params) {
    // Reads four bytes, records the options, and rejects data not starting FF D8. It then fills in
    // size and resolution. For a parameters-only read it returns Whole(0) before any allocation; a
    // full read allocates a 24-bit image and reports progress once per row.
    ++g.jpegReads;
    // Zeroed so that a stream shorter than four bytes fails the marker test instead of reading
    // indeterminate bytes.
    char b[4] = {};
    source.Read(b, 4);
    g.firstBytes.assign(b, 4);
    g.paramsOnly = o.parametersOnly;
    g.maxLines = o.maxLines;
    g.readIcc = o.readIccProfile;
    g.applyIcc = o.applyIccProfile;
    g.invertCmyk = o.invertCmyk;
    g.readMetadata = o.readMetadata;
    g.keepStored = o.keepStoredComponents;
    if (static_cast<uint8_t>(b[0]) != 0xFF || static_cast<uint8_t>(b[1]) != 0xD8) {
        return TLoadResult::Failed("no start marker");
    }
    params.SetDpiX(g.dpiX);
    params.SetDpiY(g.dpiY);
    params.width = g.width;
    params.height = g.height;
    if (o.parametersOnly) return TLoadResult::Whole(0);
    Alloc(&bitmap, g.width, g.height, ie24RGB);
    // Each row is worth 100 / height percent. With height 4, the reports are 25, 50, 75 and 100.
    progress.per1 = 100.0 / g.height;
    for (int y = 0; y < g.height; ++y) {
        progress.val = y + 1;
        progress.Report();
    }
    return TLoadResult::Whole(g.height);
}

// Accepts only data starting "II" or "MM" and reports one image. Size and resolution are set
// before the parameters-only return, as in the JPEG reader; a full read yields an 8-bit gray
// bitmap.
TLoadResult FakeReadTIFF(TIEBitmap& bitmap, TStream& stream, int& imageCount, const TTIFFReadOptions& o,
                         TProgressRec&, TIOParamsVals& params) {
    ++g.tiffReads;
    g.relativeToPosition = o.relativeToPosition;
    g.paramsOnly = o.parametersOnly;
    // The slot may be null, and giveMask only takes effect when the front passed one.
    std::unique_ptr<TIEBitmap>* mask = o.mask;
    char b[2] = {};
    stream.Read(b, 2);
    if (std::string(b, 2) != "II" && std::string(b, 2) != "MM") return TLoadResult::Failed("not a TIFF");
    imageCount = 1;
    params.width = g.width;
    params.height = g.height;
    params.SetDpiX(g.dpiX);
    params.SetDpiY(g.dpiY);
    if (o.parametersOnly) return TLoadResult::Whole(0);
    Alloc(&bitmap, g.width, g.height, ie8g);
    if (g.giveMask && mask) {
        *mask = std::make_unique<TIEBitmap>();
        (*mask)->Allocate(g.width, g.height, ie8g);
        for (int y = 0; y < g.height; ++y) std::fill((*mask)->GetRow(y), (*mask)->GetRow(y) + g.width, 77);
    }
    return TLoadResult::Whole(g.height);
}

// Succeed writes the payload. The other two modes first write 5000 bytes, as a partly written file
// would hold. They then either abort through the progress record or throw, so save tests can check
// that neither outcome leaves those bytes in the target.
void FakeWrite(TStream& stream, TProgressRec& progress) {
    switch (g.writeMode) {
        case Fake::Succeed: stream.WriteBuffer(g.payload.data(), static_cast<int64_t>(g.payload.size())); break;
        case Fake::FailHalfWay: {
            std::string half(5000, 'h');  // as a disk that filled up would leave it
            stream.WriteBuffer(half.data(), 5000);
            progress.Abort();
            break;
        }
        case Fake::Throw: {
            std::string half(5000, 'h');
            stream.WriteBuffer(half.data(), 5000);
            throw std::runtime_error("encoder exploded");
        }
    }
}

void FakeWriteJpeg(TStream& stream, TIEBitmap& bitmap, TIOParamsVals&, TProgressRec& progress) {
    ++g.jpegWrites;
    g.writtenFormat = bitmap.PixelFormat();
    FakeWrite(stream, progress);
}

// bitmap may be null here, in which case the recorded format falls back to ieNone.
int FakeWriteTIFF(TStream& stream, TIEBitmap* bitmap, const TTIFFWriteOptions&, TProgressRec& progress, TIOParamsVals&) {
    ++g.tiffWrites;
    g.writtenFormat = bitmap ? bitmap->PixelFormat() : ieNone;
    FakeWrite(stream, progress);
    return 1;
}

// Counted so the conversion test can check that the JPEG markers were refreshed at least once.
void FakeRefresh(TIOParamsVals&) { ++g.refreshes; }

// 64 bytes starting with the JPEG start marker, which both FakeReadJpeg and content detection
// accept.
std::string JpegBytes() { return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(60, 'j'); }
// The 8-byte PNG signature plus filler. No reader is installed for it, so loads of these bytes
// fail.
std::string PngBytes() { return std::string("\x89PNG\r\n\x1A\n", 8) + std::string(60, 'p'); }
std::string TiffBytes() { return MakeTiff(true, PlainImageTags()); }

// File names in dir, used to show that a save left no temporary file behind.
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class Front : public ::testing::Test {
protected:
    void SetUp() override {
        // The entry-point table is saved first so TearDown can restore the real codecs.
        // IERegisterBuiltinCodecs runs before the test readers are assigned, because the real-JPEG
        // test shows it installs a writer and would replace them.
        saved_ = IECodecEntryPoints();
        IERegisterBuiltinFileFormats();
        IERegisterBuiltinCodecs();  // the real content tests, fake readers and writers
        g = Fake{};
        TIECodecEntryPoints& t = IECodecEntryPoints();
        t.readJpeg = FakeReadJpeg;
        t.writeJpeg = FakeWriteJpeg;
        t.refreshJpegMarkers = FakeRefresh;
        t.readTIFF = FakeReadTIFF;
        t.writeTIFF = FakeWriteTIFF;
        // Records every percent reported, in order, and counts finish notifications, whose sender
        // must be io itself.
        io.OnProgress = [this](TObject*, int p) { percents.push_back(p); };
        io.OnFinishWork = [this](TObject* s) {
            ++finishes;
            EXPECT_EQ(s, &io);
        };
    }
    void TearDown() override {
        // Restores the saved codecs and registers the built-in formats again, after tests that add
        // formats such as 600 and 601.
        IECodecEntryPoints() = saved_;
        IERegisterBuiltinFileFormats();
    }
    // Writes bytes to name inside the test folder and returns the full path.
    std::string Put(const std::string& name, const std::string& bytes) {
        WriteFileBytes(dir / name, bytes);
        return (dir / name).string();
    }

    TIECodecEntryPoints saved_;
    TempDir dir;
    TImageIO io;
    std::vector<int> percents;
    int finishes = 0;
};

}  // namespace

// ------------------------------- loading -------------------------------

TEST_F(Front, LoadWithAnEmptyNameFailsAndSendsTheFinishNotification) {
    // An empty name fails before any reader runs. It still sets the aborting flag and sends one
    // finish notification.
    EXPECT_FALSE(io.LoadFile("", -1));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(g.jpegReads + g.tiffReads, 0);
}

TEST_F(Front, LoadWithoutABitmapFailsSilently) {
    // With no bitmap, the load stops before anything else happens. It returns false, leaves the
    // aborting flag as it was, and sends no finish notification, unlike the empty-name case.
    io.SetIEBitmap(nullptr);
    io.SetAborting(false);
    EXPECT_FALSE(io.LoadFile(Put("a.jpg", JpegBytes()), -1));
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(finishes, 0);
    EXPECT_EQ(g.jpegReads, 0);
}

TEST_F(Front, NamesWithoutAReaderFailWithoutOpeningTheFile) {
    // None of these files exists: an attempt to open one would raise.
    for (std::string name : {"x.xyz", "x.png", "x.gif", "x.avi", "x.mpg", "noext"}) {
        finishes = 0;
        io.SetAborting(false);
        EXPECT_FALSE(io.LoadFile((dir / name).string(), -1)) << name;
        EXPECT_TRUE(io.Aborting()) << name;
        EXPECT_EQ(finishes, 1) << name;
    }
    // Names with an http, ftp or https scheme, in either letter case, are refused the same way,
    // with one finish each.
    for (std::string name : {"http://host/x.jpg", "FTP://host/x.tif", "https://h/a.jpg"}) {
        finishes = 0;
        io.SetAborting(false);
        EXPECT_FALSE(io.LoadFile(name, -1)) << name;
        EXPECT_TRUE(io.Aborting()) << name;
        EXPECT_EQ(finishes, 1) << name;
    }
    EXPECT_EQ(g.jpegReads + g.tiffReads, 0);
}

TEST_F(Front, AnUnknownFormatIdIsAFailedLoadForTheFlagToo) {
    io.SetAborting(false);
    // 12345 matches no format, so LoadFileFormat fails and sets the flag. This happens even though
    // the file's content is a valid JPEG.
    EXPECT_FALSE(io.LoadFileFormat(Put("a.jpg", JpegBytes()), 12345));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(g.jpegReads, 0);
}

TEST_F(Front, TheExtensionPicksTheReaderInAnyLetterCase) {
    // The ".JPG" name picks the JPEG reader and ".Tiff" below picks the TIFF reader. The load
    // copies the reader's resolution, plus the file name and type, into Params.
    std::string path = Put("photo.JPG", JpegBytes());
    g.dpiX = 72;
    g.dpiY = 96;
    ASSERT_TRUE(io.LoadFile(path, -1));
    EXPECT_EQ(g.jpegReads, 1);
    EXPECT_EQ(g.firstBytes, JpegBytes().substr(0, 4));
    // The full-load argument set.
    EXPECT_EQ(g.maxLines, -1);
    EXPECT_TRUE(g.readIcc && g.applyIcc && g.readMetadata);
    EXPECT_FALSE(g.invertCmyk || g.keepStored || g.paramsOnly);
    EXPECT_EQ(io.Params().fileName, path);
    EXPECT_EQ(io.Params().fileType, 3);
    EXPECT_EQ(io.Params().dpiX, 72);
    EXPECT_EQ(io.Params().dpiY, 96);
    EXPECT_EQ(io.Bitmap()->Width(), 8);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(finishes, 1);

    path = Put("scan.Tiff", TiffBytes());
    ASSERT_TRUE(io.LoadFile(path, -1));
    EXPECT_EQ(g.tiffReads, 1);
    // The TIFF reader is asked to read relative to the stream position.
    EXPECT_TRUE(g.relativeToPosition);
    EXPECT_EQ(io.Params().fileName, path);
    EXPECT_EQ(io.Params().fileType, 1);
    EXPECT_EQ(io.Bitmap()->PixelFormat(), ie8g);
}

// Each axis is checked on its own: a value below 2 becomes 300 and the other is kept. So {1, 72}
// gives 300 and 72, {2, 1} gives 2 and 300, and -5 also becomes 300.
TEST_F(Front, ResolutionBelowTwoBecomesTheDefault) {
    struct Case {
        int x, y, ex, ey;
    } cases[] = {{0, 0, 300, 300}, {1, 72, 300, 72}, {2, 1, 2, 300}, {-5, 600, 300, 600}};
    std::string path = Put("a.jpg", JpegBytes());
    for (const Case& c : cases) {
        g.dpiX = c.x;
        g.dpiY = c.y;
        ASSERT_TRUE(io.LoadFile(path, -1));
        EXPECT_EQ(io.Params().dpiX, c.ex) << c.x;
        EXPECT_EQ(io.Params().dpiY, c.ey) << c.y;
    }
}

TEST_F(Front, ContentThatDoesNotMatchTheExtensionFailsUnlessDetectionIsAsked) {
    // With -1, the extension picks the reader. The JPEG reader rejects PNG bytes, yet Params still
    // records type 3 and the file name. With -9, content decides, so the TIFF bytes in tiff.jpg
    // load as type 1.
    std::string png = Put("png.jpg", PngBytes());
    EXPECT_FALSE(io.LoadFile(png, -1));
    EXPECT_EQ(io.Params().fileType, 3);
    EXPECT_EQ(io.Params().fileName, png);
    // -9 detects a PNG, which this program cannot read.
    EXPECT_FALSE(io.LoadFile(png, -9));
    EXPECT_TRUE(io.Aborting());

    std::string tif = Put("tiff.jpg", TiffBytes());
    EXPECT_FALSE(io.LoadFile(tif, -1));
    EXPECT_TRUE(io.LoadFile(tif, -9));
    EXPECT_EQ(io.Params().fileType, 1);
    EXPECT_EQ(io.Params().fileName, tif);
    // LoadFileAuto and LoadFileDetect also choose the reader by content here.
    EXPECT_TRUE(io.LoadFileAuto(tif));
    EXPECT_TRUE(io.LoadFileDetect(tif));
    EXPECT_TRUE(io.LoadFile(tif, 1));  // an explicit type wins over the extension
}

TEST_F(Front, AMissingFileRaisesTheOpenError) {
    // Both loads let EFOpenError escape, and the JPEG case puts the path in its message. The two
    // differ only in whether a finish notification is sent.
    std::string jpg = (dir / "gone.jpg").string();
    try {
        io.LoadFile(jpg, -1);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find(jpg), std::string::npos);
    }
    EXPECT_EQ(finishes, 1);  // the JPEG load opens inside its guarded section
    finishes = 0;
    EXPECT_THROW(io.LoadFile((dir / "gone.tif").string(), -1), EFOpenError);
    EXPECT_EQ(finishes, 0);  // the TIFF load opens before it
}

TEST_F(Front, AMissingCodecFailsTheLoadCleanly) {
    // With no JPEG reader installed, the load returns false with the flag set, still records type
    // 3, and sends one finish.
    IECodecEntryPoints().readJpeg = nullptr;
    std::string path = Put("a.jpg", JpegBytes());
    EXPECT_FALSE(io.LoadFile(path, -1));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.Params().fileType, 3);
    EXPECT_EQ(finishes, 1);
}

TEST_F(Front, ProgressIsForwardedAndTheFinishReports100) {
    std::vector<int> handler;
    std::string path = Put("a.jpg", JpegBytes());
    g.height = 4;
    ASSERT_TRUE(io.LoadFile(path, -1));
    // Four reports come from the reader at 25 percent per row; the final 100 is sent when the load
    // finishes.
    EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100, 100}));
}

TEST_F(Front, TheTiffReadersAlphaMaskBecomesTheAlphaChannel) {
    g.giveMask = true;
    ASSERT_TRUE(io.LoadFile(Put("a.tif", TiffBytes()), -1));
    // The mask the TIFF reader filled with 77 becomes the bitmap's alpha channel.
    ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
    EXPECT_EQ(io.Bitmap()->GetAlphaChannel()->GetRow(0)[0], 77);
    // A load without a mask drops the previous alpha channel.
    g.giveMask = false;
    ASSERT_TRUE(io.LoadFile(Put("b.jpg", JpegBytes()), -1));
    EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());
}

TEST_F(Front, AutoAdjustDpiEqualisesTheResolutionByResizing) {
    // The axis with the lower resolution is scaled up to the higher one. A 40x20 image at 200 by
    // 100 dpi has its height doubled to 40 and dpiY raised to 200, and stays 24-bit.
    g.width = 40;
    g.height = 20;
    g.dpiX = 200;
    g.dpiY = 100;
    io.SetAutoAdjustDPI(true);
    std::string path = Put("a.jpg", JpegBytes());
    ASSERT_TRUE(io.LoadFile(path, -1));
    EXPECT_EQ(io.Params().dpiX, 200);
    EXPECT_EQ(io.Params().dpiY, 200);
    EXPECT_EQ(io.Params().height, 40);
    EXPECT_EQ(io.Bitmap()->Width(), 40);
    EXPECT_EQ(io.Bitmap()->Height(), 40);
    EXPECT_EQ(io.Bitmap()->PixelFormat(), ie24RGB);

    // Taller than wide: the width follows; the filtered path on a gray image.
    g.width = 10;
    g.height = 30;
    g.dpiX = 100;
    g.dpiY = 300;
    io.SetFilteredAdjustDPI(true);
    // A 10x30 image at 100 by 300 dpi becomes 30 wide. The 8-bit gray image from the TIFF reader
    // comes out as 24-bit RGB after the filtered resize.
    ASSERT_TRUE(io.LoadFile(Put("b.tif", TiffBytes()), -1));
    EXPECT_EQ(io.Params().width, 30);
    EXPECT_EQ(io.Params().dpiX, 300);
    EXPECT_EQ(io.Bitmap()->Width(), 30);
    EXPECT_EQ(io.Bitmap()->Height(), 30);
    EXPECT_EQ(io.Bitmap()->PixelFormat(), ie24RGB);
}

TEST_F(Front, AFormatRegisteredFromOutsideIsReadThroughItsReader) {
    // The counters are static so the captureless reader can reach them. The reader aborts through
    // its progress record when the first three bytes are not "OWN", and throws when the stream is
    // longer than 10 bytes.
    static int calls = 0;
    static bool sawParamsOnly = true;
    auto e = std::make_unique<TIEFileFormatInfo>();
    e->fileType = 600;
    e->extensions = "OWN";
    e->readFunction = [](TStream& s, TIEBitmap& b, TIOParamsVals& p, bool paramsOnly, TProgressRec& rec) {
        ++calls;
        sawParamsOnly = paramsOnly;
        char c[3];
        if (s.Read(c, 3) != 3 || std::string(c, 3) != "OWN") {
            rec.Abort();
            return;
        }
        if (std::string(c, 3) == "OWN" && s.Size() > 10) throw std::runtime_error("bad data");
        Alloc(&b, 3, 3, ie8g);
        p.SetDpiX(50);
    };
    RegisterFileFormat(std::move(e));
    // A 3-byte file is read in full with parametersOnly false. Type 600, the file name and the
    // reader's dpi all end up in Params.
    std::string good = Put("a.own", "OWN");
    ASSERT_TRUE(io.LoadFile(good, -1));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(sawParamsOnly);
    EXPECT_EQ(io.Params().fileType, 600);
    EXPECT_EQ(io.Params().fileName, good);
    EXPECT_EQ(io.Params().dpiX, 50);
    // A reader that raises fails the load without the exception leaving it.
    std::string bad = Put("b.own", "OWN and more data");
    EXPECT_FALSE(io.LoadFile(bad, -1));
    EXPECT_TRUE(io.Aborting());

    // Without a reader: false, one finish notification.
    auto n = std::make_unique<TIEFileFormatInfo>();
    n->fileType = 601;
    n->extensions = "NOREAD";
    RegisterFileFormat(std::move(n));
    finishes = 0;
    EXPECT_FALSE(io.LoadFile(Put("c.noread", "x"), -1));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finishes, 1);
}

TEST_F(Front, StreamLoadsProbeTheBlockHeaderAndBuffersNeedData) {
    // A JPEG block: header, image, then bytes of something else.
    TIEMemoryStream ms;
    // The stream holds "lead", a 12-byte header ("JFIF", four zero bytes, then the JPEG length as
    // a 32-bit value at offset 8), the JPEG, and "tail". The load starts at 4, skips the header,
    // and leaves the stream at 4 + 12 + 64 = 80, just before "tail".
    ms.WriteBuffer("lead", 4);
    std::string jpeg = JpegBytes();
    std::string header("JFIF\0\0\0\0", 8);
    Put32(header, 8, static_cast<uint32_t>(jpeg.size()), true);
    ms.WriteBuffer(header.data(), 12);
    ms.WriteBuffer(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    ms.WriteBuffer("tail", 4);
    ms.SetPosition(4);
    ASSERT_TRUE(io.LoadStream(ms));
    EXPECT_EQ(g.firstBytes, jpeg.substr(0, 4));
    EXPECT_EQ(ms.Position(), 4 + 12 + static_cast<int64_t>(jpeg.size()));
    EXPECT_EQ(io.Params().fileType, 3);

    // Without a header the load starts where the stream stands.
    TIEMemoryStream plain(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    ASSERT_TRUE(io.LoadStreamFormat(plain, 3));

    finishes = 0;
    // A null buffer or a zero length fails and sets the flag, but sends no finish notification. A
    // real buffer loads with or without the explicit type 3.
    EXPECT_FALSE(io.LoadBuffer(nullptr, 10));
    EXPECT_TRUE(io.Aborting());
    io.SetAborting(false);
    EXPECT_FALSE(io.LoadBuffer(jpeg.data(), 0));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finishes, 0);
    EXPECT_TRUE(io.LoadBuffer(jpeg.data(), static_cast<int64_t>(jpeg.size())));
    EXPECT_TRUE(io.LoadBuffer(jpeg.data(), static_cast<int64_t>(jpeg.size()), 3));
}

TEST_F(Front, ParametersOnlyReads) {
    g.dpiX = 150;
    g.dpiY = 150;
    std::string jpg = Put("a.jpg", JpegBytes());
    // Makes one JPEG read with parametersOnly set, which fills in type, name and dpi without any
    // pixels.
    io.ReadParamsFile(jpg);
    EXPECT_EQ(g.jpegReads, 1);
    EXPECT_TRUE(g.paramsOnly);
    EXPECT_EQ(io.Params().fileType, 3);
    EXPECT_EQ(io.Params().fileName, jpg);
    EXPECT_EQ(io.Params().dpiX, 150);

    // Content that its extension does not name: no type, no read.
    std::string png = Put("b.jpg", PngBytes());
    io.ReadParamsFile(png);
    EXPECT_EQ(io.Params().fileType, 0);
    // A failing reader leaves fileType 0; so does a missing file.
    io.ReadParamsFileFormat(Put("c.jpg", "garbage"), 3);
    EXPECT_EQ(io.Params().fileType, 0);
    // Unlike LoadFile, a missing file here raises nothing; the type is simply left at 0.
    io.ReadParamsFileFormat((dir / "none.jpg").string(), 3);
    EXPECT_EQ(io.Params().fileType, 0);
    std::string tif = TiffBytes();
    // The buffer's TIFF content is detected, giving type 1 through a parameters-only TIFF read.
    io.ReadParamsBuffer(tif.data(), static_cast<int64_t>(tif.size()));
    EXPECT_EQ(io.Params().fileType, 1);
    EXPECT_TRUE(g.paramsOnly);
}

// ------------------------------- saving -------------------------------

TEST_F(Front, SaveWithAnEmptyNameDoesNothing) {
    // An empty name returns before anything else. The aborting flag keeps whichever value it had,
    // and neither a writer nor a finish notification runs.
    for (bool before : {false, true}) {
        io.SetAborting(before);
        io.SaveFile("", -1);
        EXPECT_EQ(io.Aborting(), before);
    }
    EXPECT_EQ(g.jpegWrites + g.tiffWrites, 0);
    EXPECT_EQ(finishes, 0);
}

TEST_F(Front, SaveIntoAMissingFolderRaisesTheCreateErrorWithThePath) {
    Alloc(io.Bitmap(), 4, 4, ie24RGB);
    // Both names fail with exactly this message, and nothing is created anywhere in the test
    // folder.
    for (const char* name : {"no/such/folder/a.jpg", "no/such/folder/a.tif"}) {
        std::string path = (dir / name).string();
        try {
            io.SaveFile(path, -1);
            FAIL() << "no exception for " << name;
        } catch (const EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\". No such file or directory");
        }
    }
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{});
}

TEST_F(Front, FormatsWithoutAWriterWriteNothing) {
    Alloc(io.Bitmap(), 4, 4, ie24RGB);
    std::string keep = "original bytes";
    // Each file already exists, so a failed save must leave its bytes unchanged while setting the
    // flag. A new name with no writer is not created either.
    for (const char* name : {"a.png", "a.gif", "a.bmp", "a.xyz", "a.iev", "a.all", "noext"}) {
        std::string path = Put(name, keep);
        io.SetAborting(false);
        io.SaveFile(path, -1);
        EXPECT_TRUE(io.Aborting()) << name;
        EXPECT_EQ(ReadFileBytes(path), keep) << name;
    }
    io.SaveFile((dir / "new.png").string(), -1);
    EXPECT_FALSE(fs::exists(dir / "new.png"));
    io.SaveFile((dir / "raw.xyz").string(), 21);  // built-in raw bitmap: only a placeholder writer
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(fs::exists(dir / "raw.xyz"));
    EXPECT_EQ(g.jpegWrites + g.tiffWrites, 0);
}

TEST_F(Front, TheSaveChainMatchesByIdOrByExtensionInItsOrder) {
    Alloc(io.Bitmap(), 4, 4, ie24RGB);
    struct Case {
        const char* name;
        int format;
        bool jpeg;
    } cases[] = {
        {"a.jpg", -1, true}, {"a.JPEG", -1, true}, {"a.tif", -1, false}, {"a.g3f", -1, false},
        {"a.tif", 3, true},  {"a.jpg", 1, true},   {"a.png", 1, false},  {"a.dat", 3, true},
    };
    for (const Case& c : cases) {
        g = Fake{};
        io.SaveFile((dir / c.name).string(), c.format);
        EXPECT_FALSE(io.Aborting()) << c.name << " " << c.format;
        EXPECT_EQ(g.jpegWrites, c.jpeg ? 1 : 0) << c.name << " " << c.format;
        EXPECT_EQ(g.tiffWrites, c.jpeg ? 0 : 1) << c.name << " " << c.format;
        EXPECT_EQ(io.Params().fileType, c.jpeg ? 3 : 1);
        EXPECT_EQ(io.Params().fileName, (dir / c.name).string());
        EXPECT_EQ(ReadFileBytes(dir / c.name), g.payload);
    }
}

TEST_F(Front, AJpegSaveConvertsThePixelFormatATiffSaveDoesNot) {
    struct Case {
        TIEPixelFormat in;
        const char* name;
        TIEPixelFormat written;
    } cases[] = {
        {ie8g, "a.jpg", ie24RGB}, {ie1g, "a.jpg", ie1g}, {ie8p, "a.jpg", ie24RGB},
        {ie8g, "a.tif", ie8g},    {ie1g, "a.tif", ie1g}, {ie16gray, "a.tif", ie16gray},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Alloc(io.Bitmap(), 6, 3, c.in));
        io.SaveFile((dir / c.name).string(), -1);
        EXPECT_EQ(g.writtenFormat, c.written) << c.name;
        EXPECT_EQ(io.Bitmap()->PixelFormat(), c.written) << c.name;
    }
    EXPECT_GE(g.refreshes, 1);
}

TEST_F(Front, AFailedSaveLeavesTheOriginalAndNoTemporaryFile) {
    Alloc(io.Bitmap(), 4, 4, ie24RGB);
    const std::string original = "\xFF\xD8original image that must survive";
    struct Case {
        const char* name;
        Fake::Mode mode;
    } cases[] = {
        {"a.jpg", Fake::FailHalfWay}, {"a.tif", Fake::FailHalfWay}, {"b.jpg", Fake::Throw}, {"b.tif", Fake::Throw},
    };
    // Each case gets a fresh folder holding the original target. Afterwards the target still has
    // the original bytes, the folder lists only its name, and one finish was sent. A throwing
    // writer's exception still leaves SaveFile.
    for (const Case& c : cases) {
        TempDir d;
        fs::path target = d / c.name;
        WriteFileBytes(target, original);
        g.writeMode = c.mode;
        finishes = 0;
        if (c.mode == Fake::Throw) {
            EXPECT_THROW(io.SaveFile(target.string(), -1), std::runtime_error) << c.name;
        } else {
            io.SaveFile(target.string(), -1);
            EXPECT_TRUE(io.Aborting()) << c.name;
        }
        EXPECT_EQ(ReadFileBytes(target), original) << c.name;
        EXPECT_EQ(Listing(d.path()), std::set<std::string>{c.name}) << c.name;
        EXPECT_EQ(finishes, 1) << c.name;
    }
    // A missing writer is a failure too, and a new name is not created.
    IECodecEntryPoints().writeJpeg = nullptr;
    io.SaveFile((dir / "new.jpg").string(), -1);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{});
}

TEST_F(Front, ASuccessfulSaveKeepsPermissionsAttributesAndLinks) {
    Alloc(io.Bitmap(), 4, 4, ie24RGB);
    fs::path target = dir / "kept.jpg";
    WriteFileBytes(target, "old contents");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // The extended attribute is checked only where setxattr succeeded, since not every filesystem
    // allows user attributes.
    bool xattrs = ::setxattr(target.c_str(), "user.archive", "box 7", 5, 0) == 0;
    io.SaveFile(target.string(), -1);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(ReadFileBytes(target), g.payload);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (xattrs) {
        char v[16] = {};
        EXPECT_EQ(::getxattr(target.c_str(), "user.archive", v, sizeof v), 5);
        EXPECT_STREQ(v, "box 7");
    }
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"kept.jpg"});

    // A new file gets the usual permissions for new files.
    mode_t mask = ::umask(022);
    // With umask 022, a new file gets 0666 & ~022 = 0644.
    io.SaveFile((dir / "fresh.tif").string(), -1);
    ::umask(mask);
    ASSERT_EQ(::stat((dir / "fresh.tif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Hard links keep sharing one file; the file is rewritten in place.
    fs::path a = dir / "a.jpg", b = dir / "b.jpg";
    WriteFileBytes(a, "linked");
    fs::create_hard_link(a, b);
    struct stat before;
    ::stat(a.c_str(), &before);
    io.SaveFile(a.string(), -1);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(ReadFileBytes(b), g.payload);
    ::stat(a.c_str(), &st);
    // Same inode and still two links: the bytes went into the existing file rather than into a new
    // file under the same name.
    EXPECT_EQ(st.st_ino, before.st_ino);
    EXPECT_EQ(st.st_nlink, 2u);

    // A symbolic link stays a link; the file it names is replaced.
    fs::path real = dir / "real.tif", link = dir / "link.tif";
    WriteFileBytes(real, "real");
    fs::create_symlink(real, link);
    io.SaveFile(link.string(), -1);
    ASSERT_FALSE(io.Aborting());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(real), g.payload);
    // Exactly the six names remain, so no temporary file was left behind.
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"kept.jpg", "fresh.tif", "a.jpg", "b.jpg", "real.tif", "link.tif"}));
}

TEST_F(Front, ATargetThatMayNotBeWrittenRaisesTheCreateError) {
    Alloc(io.Bitmap(), 4, 4, ie24RGB);
    fs::path target = dir / "ro.jpg";
    WriteFileBytes(target, "read only");
    ::chmod(target.c_str(), 0444);
    fs::path sub = dir / "locked";
    fs::create_directory(sub);
    WriteFileBytes(sub / "w.jpg", "old");
    ::chmod(sub.c_str(), 0555);

    // Each check gives one bit of the result, so a child can report them.
    auto checks = [&] {
        int failures = 0;
        try {
            io.SaveFile(target.string(), -1);
            failures |= 1;
        } catch (const EFCreateError&) {
        }
        if (ReadFileBytes(target) != "read only") failures |= 2;
        // A writable file in a folder that may not be written is still saved.
        io.SaveFile((sub / "w.jpg").string(), -1);
        if (io.Aborting() || ReadFileBytes(sub / "w.jpg") != g.payload) failures |= 4;
        return failures;
    };
    int failures = 0;
    if (::geteuid() != 0) {
        failures = checks();
    } else {
        // Permissions do not bind root: save as an ordinary user in a child.
        const uid_t nobody = 65534;
        // Hands the folder, the target and the locked folder to that user, so the child is bound
        // by their mode bits.
        for (const fs::path& p : {dir.path(), target, sub, sub / "w.jpg"})
            ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0) << p;
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group is changed before the user, because a process that has dropped root can no
            // longer change its group. 64 lies above 7, the largest mask checks can return, so it
            // cannot pass for a result.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) _exit(64);
            _exit(checks());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        failures = WEXITSTATUS(status);
    }
    ::chmod(sub.c_str(), 0755);
    EXPECT_NE(failures, 64) << "could not become an ordinary user";
    EXPECT_FALSE(failures & 1) << "no create error for a read-only target";
    EXPECT_FALSE(failures & 2) << "the read-only target changed";
    EXPECT_FALSE(failures & 4) << "a writable file in a read-only folder was not saved";
}

TEST_F(Front, StreamSavesWriteTheBlockHeaderWhenAsked) {
    Alloc(io.Bitmap(), 4, 4, ie24RGB);
    io.SetStreamHeaders(true);
    struct Case {
        int id;
        const char* magic;
    } cases[] = {{3, "JFIF"}, {1, "TIFF"}};
    for (const Case& c : cases) {
        TIEMemoryStream ms;
        ms.WriteBuffer("xy", 2);
        io.SaveStream(ms, c.id);
        ASSERT_FALSE(io.Aborting());
        // After the two leading bytes comes a 12-byte header: the format's four-character magic, a
        // zero at byte 6, and the payload length with its low byte at byte 10. That makes 2 + 12 +
        // 14 = 28 bytes, with the position left at the end.
        ASSERT_EQ(ms.Size(), 2 + 12 + static_cast<int64_t>(g.payload.size()));
        std::string all(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.Size()));
        EXPECT_EQ(all.substr(2, 4), c.magic);
        EXPECT_EQ(all[6], '\0');
        EXPECT_EQ(static_cast<uint8_t>(all[10]), g.payload.size());
        EXPECT_EQ(all.substr(14), g.payload);
        EXPECT_EQ(ms.Position(), ms.Size());
    }
    io.SetStreamHeaders(false);
    TIEMemoryStream plain;
    io.SaveStream(plain, 3);
    // Without headers, only the 14 payload bytes are written. Id 8 has no writer, so that save
    // fails with the flag set.
    EXPECT_EQ(plain.Size(), static_cast<int64_t>(g.payload.size()));
    io.SaveStream(plain, 8);  // no PNG writer
    EXPECT_TRUE(io.Aborting());
}

// ------------------------------- views -------------------------------

TEST_F(Front, AttachedToAViewTheObjectUsesTheViewsBitmapAndResolution) {
    TImageView view;
    // The view's object loads into the view's bitmap, which it does not own, and passes the loaded
    // resolution on to the view.
    TImageIO* vio = view.GetImageIO();
    EXPECT_EQ(vio->Bitmap(), view.GetBitmap());
    EXPECT_FALSE(vio->OwnsBitmap());
    g.dpiX = 72;
    g.dpiY = 144;
    ASSERT_TRUE(vio->LoadFile(Put("v.jpg", JpegBytes()), -1));
    EXPECT_EQ(view.GetBitmap()->Width(), 8);
    EXPECT_EQ(view.DpiX(), 72);
    EXPECT_EQ(view.DpiY(), 144);

    // Attaching a stand-alone object drops its own bitmap; detaching gives it one again.
    TImageIO loose;
    EXPECT_TRUE(loose.OwnsBitmap());
    loose.SetAttachedImageView(&view);
    EXPECT_EQ(loose.Bitmap(), view.GetBitmap());
    loose.SetAttachedImageView(nullptr);
    EXPECT_TRUE(loose.OwnsBitmap());
    EXPECT_NE(loose.Bitmap(), view.GetBitmap());
}

// ------------------------- with the real JPEG codec -------------------------

TEST_F(Front, ARealJpegSavedInPlaceDecodesWithLibjpegAndKeepsItsSize) {
    // The real codecs replace the test readers and writers set in SetUp; TearDown restores the
    // saved table afterwards.
    IERegisterBuiltinCodecs();
    ASSERT_TRUE(IECodecEntryPoints().writeJpeg);
    fs::path file = CopyTestDataFile("pillow/hopper.jpg", dir.path());
    ::chmod(file.c_str(), 0604);
    ASSERT_TRUE(io.LoadFile(file.string(), -1));
    const int w = io.Bitmap()->Width(), h = io.Bitmap()->Height();
    io.SaveFile(file.string(), -1);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"hopper.jpg"});
    struct stat st;
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // libjpeg's own decoder reads what we wrote.
    std::istringstream hdr(RunCommand("djpeg -pnm " + Quote(file) + " 2>/dev/null | head -c 20"));
    std::string magic;
    int dw = 0, dh = 0;
    hdr >> magic >> dw >> dh;
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
}
