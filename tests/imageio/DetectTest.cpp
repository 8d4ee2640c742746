// Format detection by content, for streams and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tiffio.h>

#include "codecs/tiff/TIFFDetect.h"
#include "codecs/IEInitialize.h"
#include "imageio/TIEFileFormatInfo.h"
#include "imageio/TIEMemoryStream.h"
#include "tests/imageio/TiffBuilder.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

// Builds a byte string from int values. Each value is narrowed to char, so 0x89 or 0xFF each
// become a single high byte rather than text.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

// Pads with zero bytes up to size but never shortens. Padded("GIF89a", 13) gives 13 bytes, and a
// 20-byte input asked for 14 stays at 20. The "too short" rows rely on this to sit just under a
// length threshold.
std::string Padded(std::string s, size_t size) {
    s.resize(std::max(size, s.size()), '\0');
    return s;
}

// Every detection in this file goes through here, so each call also checks that DetectStreamType
// puts the stream back where it started. The at argument is the offset detection begins from; the
// position test uses it to place a header after leading junk.
int32_t Detect(const std::string& bytes, int64_t at = 0) {
    TIEMemoryStream ms(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(at);
    int32_t r = DetectStreamType(ms);
    EXPECT_EQ(ms.Position(), at) << "position not restored";
    return r;
}

// Four bytes of v written by Put32 with its flag true, the same flag Icon and Targa use for their
// fields. The metafile and multipage PCX headers below are concatenated from these pieces.
std::string LE32(uint32_t v) {
    std::string s;
    Put32(s, 0, v, true);
    return s;
}

// Lays out a 6-byte header and one 16-byte directory entry, padded to 80 bytes. The header has two
// zero bytes, the type at byte 2 and count 1 at byte 4. The entry has width and height 16, the
// reserved byte at 3, the size at 8 and the offset at 12. Header plus entry end at byte 22, so
// dataOffset 22 is the first byte past the directory and 21 overlaps it.
std::string Icon(int type, uint32_t dataOffset, uint32_t dataSize = 40, uint8_t reserved = 0) {
    std::string s = Bytes({0, 0, type, 0, 1, 0});
    std::string e(16, '\0');
    e[0] = 16;
    e[1] = 16;
    e[3] = static_cast<char>(reserved);
    Put32(e, 8, dataSize, true);
    Put32(e, 12, dataOffset, true);
    return Padded(s + e, 80);
}

// Builds an 18-byte header padded to 40 bytes. It holds the colour map type at byte 1, the image
// kind at byte 2, the width at 12, a fixed height of 7 at 14 and the depth at 16. The table
// accepts kinds 2 and 11 with depths 24 and 8, and rejects depth 12, colour map type 2 and width
// 0.
std::string Targa(int kind, int bpp, int cmap = 0, int w = 10) {
    std::string s(18, '\0');
    s[1] = static_cast<char>(cmap);
    s[2] = static_cast<char>(kind);
    Put16(s, 12, static_cast<uint16_t>(w), true);
    Put16(s, 14, 7, true);
    s[16] = static_cast<char>(bpp);
    return Padded(s, 40);
}

// Writes version, channel count, depth and mode at offsets 4, 12, 22 and 24 after the
// four-character signature. Unlike the other builders, it calls Put16 with its flag false.
// Versions 1 and 2 are accepted; version 3 and 25 channels are rejected.
std::string Psd(int version, int channels, int depth, int mode) {
    std::string s = "8BPS";
    Put16(s, 4, static_cast<uint16_t>(version), false);
    Put16(s, 12, static_cast<uint16_t>(channels), false);
    Put16(s, 22, static_cast<uint16_t>(depth), false);
    Put16(s, 24, static_cast<uint16_t>(mode), false);
    return Padded(s, 40);
}

// SetUp registers the built-in formats and codecs before each test. TearDown repeats the format
// registration after tests that add formats of their own, such as 700 and 701.
class Detection : public ::testing::Test {
protected:
    void SetUp() override {
        IERegisterBuiltinFileFormats();
        IERegisterBuiltinCodecs();  // the TIFF content tests
    }
    void TearDown() override { IERegisterBuiltinFileFormats(); }
};

}  // namespace

// Each row pairs synthetic bytes with the id DetectStreamType must return, where 0 means no
// format. The rows named "not", "bad", "too short" or "zero" are near misses placed next to an
// accepted header.
TEST_F(Detection, EveryRowOfTheTableOnSyntheticHeaders) {
    // An 18-byte metafile header with the 16-bit values 1 and 9 at offsets 0 and 2, written with
    // Put16's flag true.
    std::string wmf(18, '\0');
    Put16(wmf, 0, 1, true);
    Put16(wmf, 2, 9, true);
    // A 4-byte key, 18 zero bytes, then the plain metafile header starting at byte 22. Both forms
    // are expected to give id 9.
    std::string placeable = LE32(0x9AC6CDD7) + std::string(18, '\0') + wmf;
    // The value 1 padded to 40 bytes, then a 4-byte signature at offset 40 and 20 zero bytes, 64
    // bytes in all.
    std::string emf = Padded(LE32(1), 40) + LE32(0x464D4520) + std::string(20, '\0');
    // A 4-byte id, page offsets 40 and 60, a zero offset ending the list, then 60 zero bytes, 76
    // bytes in all, so both pages start inside the data. dcxBad lists one page at 4000 in a
    // 72-byte buffer and must be rejected.
    std::string dcx = LE32(987654321) + LE32(40) + LE32(60) + LE32(0) + std::string(60, '\0');
    std::string dcxBad = LE32(987654321) + LE32(4000) + LE32(0) + std::string(60, '\0');
    // Length decides several rows. A 12-byte JPEG block header, a 13-byte GIF and a 14-byte BMP
    // all give 0, while their 20-byte versions match. Yet the four-byte PCX magic padded to only 5
    // bytes is accepted.
    struct Case {
        const char* name;
        std::string bytes;
        int32_t id;
    } cases[] = {
        {"JPEG block header", Padded(std::string("JFIF\0", 5), 20), 3},
        {"JPEG block header, too short", std::string("JFIF\0\0\0\0\0\0\0\0", 12), 0},
        {"GIF", Padded("GIF89a", 20), 2},
        {"GIF too short", Padded("GIF89a", 13), 0},
        {"PCX block header", Padded(std::string("PCX2\0", 5), 20), 4},
        {"PCX magic", Padded(std::string("PCX\0", 4), 5), 4},
        {"BMP", Padded("BM", 20), 5},
        {"BMP too short", Padded("BM", 14), 0},
        {"PCX by version byte", Padded(Bytes({0x0A, 5}), 200), 4},
        {"PCX version 6 is not PCX", Padded(Bytes({0x0A, 6}), 200), 0},
        {"TIFF block header", Padded(std::string("TIFF\0", 5), 20), 1},
        {"TIFF little-endian", MakeTiff(true, PlainImageTags()), 1},
        {"TIFF big-endian", MakeTiff(false, PlainImageTags()), 1},
        {"PNG", Padded(Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10}), 30), 8},
        {"DICOM", Padded(std::string(128, '\0') + "DICM", 200), 28},
        {"icon", Icon(1, 22), 6},
        {"cursor", Icon(2, 22), 7},
        {"icon whose data overlaps its directory", Icon(1, 21), 0},
        {"icon with empty data", Icon(1, 22, 0), 0},
        {"icon with reserved byte set", Icon(1, 22, 40, 1), 0},
        {"Targa 24-bit truecolour", Targa(2, 24), 11},
        {"Targa RLE gray", Targa(11, 8), 11},
        {"Targa bad depth", Targa(2, 12), 0},
        {"Targa bad colour map type", Targa(2, 24, 2), 0},
        {"Targa zero width", Targa(2, 24, 0, 0), 0},
        {"portable pixmap", "P6\n# made by hand\n640 480\n255\n", 12},
        {"portable bitmap, tight", "P1 3 2 0 1 0 1 0 1", 12},
        {"portable pixmap, zero width", "P6\n0 480\n255\n", 0},
        {"P7 is not a portable pixmap", "P7\n10 10\n", 0},
        {"JPEG 2000 file", Padded(Bytes({0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}), 30), 13},
        {"JPEG 2000 code stream", Padded(Bytes({0xFF, 0x4F, 0xFF, 0x51}), 30), 14},
        {"AVI", Padded(std::string("RIFF\0\0\0\0AVI LIST", 16), 30), 15},
        {"WAVE is not AVI", Padded(std::string("RIFF\0\0\0\0WAVEfmt ", 16), 30), 0},
        {"multipage PCX", dcx, 19},
        {"multipage PCX with a page past the end", dcxBad, 0},
        {"metafile", Padded(wmf, 40), 9},
        {"placeable metafile", Padded(placeable, 60), 9},
        {"enhanced metafile", emf, 10},
        {"Photoshop", Psd(1, 3, 8, 3), 24},
        {"Photoshop large document", Psd(2, 4, 16, 4), 24},
        {"Photoshop bad version", Psd(3, 3, 8, 3), 0},
        {"Photoshop too many channels", Psd(1, 25, 8, 3), 0},
        {"JPEG start", Padded(Bytes({0xFF, 0xD8, 0xFF, 0xE0}), 50), 3},
        {"nothing known", std::string(300, 'z'), 0},
        {"empty", std::string(), 0},
    };
    // The row name is streamed after the expectation, so a failure names the row rather than
    // showing only two ids.
    for (const Case& c : cases) EXPECT_EQ(Detect(c.bytes), c.id) << c.name;
}

// Each file's first directory parses as TIFF but carries raw-camera or HD Photo tags. DNG, colour
// filter array, linear raw and small TIFF/EP all give 0. HD Photo gets its own id 29, but only in
// little-endian order.
TEST_F(Detection, TiffVariantsThatAreNotPlainTiff) {
    auto tags = PlainImageTags();
    const TiffEntry width = {TTIFFTag::imageWidth, ttSHORT, 1, 10};
    const TiffEntry length = {TTIFFTag::imageLength, ttSHORT, 1, 10};
    // Has width and bits per sample but no ImageLength, so the first IFD is rejected outright.
    std::vector<TiffEntry> noLength = {width, {TTIFFTag::bitsPerSample, ttSHORT, 1, 8}};
    std::vector<TiffEntry> dng = tags;
    // DNGVersion as four BYTE values marks the file as DNG in both byte orders. As two SHORT
    // values (dngWrongType) it is ignored and the file stays plain TIFF, so the check looks at the
    // entry's type, not only its tag.
    dng.push_back({TTIFFTag::dngVersion, ttBYTE, 4, 0x00000401});
    std::vector<TiffEntry> dngWrongType = tags;
    dngWrongType.push_back({TTIFFTag::dngVersion, ttSHORT, 2, 1});
    // Builds a one-value SHORT PhotometricInterpretation entry, converting the enum code through
    // IENum.
    auto photometric = [](TTIFFPhotometricCode c) {
        return TiffEntry{TTIFFTag::photometricInterpretation, ttSHORT, 1, IENum(c)};
    };
    std::vector<TiffEntry> cfa = {width, length, photometric(TTIFFPhotometricCode::colorFilterArray)};
    std::vector<TiffEntry> linearRaw = {width, length, photometric(TTIFFPhotometricCode::linearRaw)};
    // A TIFF/EP file with a SubIFDs entry, where the size of the first image decides. 160x120
    // gives 0, while 3000x2000 gives plain TIFF id 1.
    auto tiffEp = [](uint32_t w, uint32_t l) {
        return std::vector<TiffEntry>{{TTIFFTag::imageWidth, ttSHORT, 1, w},
                                      {TTIFFTag::imageLength, ttSHORT, 1, l},
                                      {TTIFFTag::subIFDs, ttLONG, 1, 8},
                                      {TTIFFTag::tiffEPStandardID, ttBYTE, 4, 0x01000000}};
    };
    std::vector<TiffEntry> tiffEpSmall = tiffEp(160, 120);
    std::vector<TiffEntry> tiffEpLarge = tiffEp(3000, 2000);
    // Five HD Photo tags, all with value 0. Their presence alone is enough for id 29.
    std::vector<TiffEntry> hdPhoto = {{TTIFFTag::hdPhotoPixelFormat, ttBYTE, 4, 0},
                                      {TTIFFTag::hdPhotoImageWidth, ttLONG, 1, 0},
                                      {TTIFFTag::hdPhotoImageHeight, ttLONG, 1, 0},
                                      {TTIFFTag::hdPhotoImageOffset, ttLONG, 1, 0},
                                      {TTIFFTag::hdPhotoImageByteCount, ttLONG, 1, 0}};
    // The last two rows damage a plain TIFF and both give 0. One is cut to 20 bytes; the other has
    // the first-IFD offset at bytes 4 to 7 replaced by 5000, past the end.
    struct Case {
        const char* name;
        std::string bytes;
        int32_t id;
    } cases[] = {
        {"first IFD lacks ImageLength", MakeTiff(true, noLength), 0},
        {"DNG", MakeTiff(true, dng), 0},
        {"DNG big-endian", MakeTiff(false, dng), 0},
        {"DNGVersion of the wrong type is still TIFF", MakeTiff(true, dngWrongType), 1},
        {"colour filter array", MakeTiff(true, cfa), 0},
        {"linear raw", MakeTiff(false, linearRaw), 0},
        {"TIFF/EP with a small first image", MakeTiff(true, tiffEpSmall), 0},
        {"TIFF/EP with a large first image", MakeTiff(true, tiffEpLarge), 1},
        {"HD Photo", MakeTiff(true, hdPhoto), 29},
        {"HD Photo big-endian is nothing", MakeTiff(false, hdPhoto), 0},
        {"TIFF of 20 bytes", MakeTiff(true, PlainImageTags()).substr(0, 20), 0},
        {"IFD offset past the end", MakeTiff(true, PlainImageTags()).replace(4, 4, LE32(5000)), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Detect(c.bytes), c.id) << c.name;
}

// The four-byte JPEG start is searched for, not only read at offset 0. After 100 or 149 leading
// zero bytes it is found, but after 150 it is not, so the marker must begin below offset 150.
TEST_F(Detection, JpegStartIsSearchedInTheFirst150Bytes) {
    std::string jpeg = Bytes({0xFF, 0xD8, 0xFF, 0xE0}) + std::string(100, 'j');
    EXPECT_EQ(Detect(std::string(100, '\0') + jpeg), 3);
    EXPECT_EQ(Detect(std::string(149, '\0') + jpeg), 3);
    EXPECT_EQ(Detect(std::string(150, '\0') + jpeg), 0);
}

// Detection treats the current position as the start of the file. The PNG signature at offset 77
// is found from 77 but not from 0, where only 'x' bytes lead. The TIFF at 33 is found too, which
// needs its internal offsets counted from 33.
TEST_F(Detection, ContentIsReadFromTheCurrentPositionWhichIsRestored) {
    std::string png = Padded(Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10}), 40);
    std::string s = std::string(77, 'x') + png;
    EXPECT_EQ(Detect(s, 77), 8);
    EXPECT_EQ(Detect(s, 0), 0);
    std::string tiff = std::string(33, 'x') + MakeTiff(true, PlainImageTags());
    EXPECT_EQ(Detect(tiff, 33), 1);
}

TEST_F(Detection, RegisteredContentTestsRunInOrderAfterTheBuiltInRows) {
    // calls is static so the captureless lambda can count without capturing anything. The
    // registered test receives the stream and its own id, and matches on "ZZZ".
    static int calls = 0;
    auto e = std::make_unique<TIEFileFormatInfo>();
    e->fileType = 700;
    e->extensions = "ZZZ";
    e->detectFunction = [](TStream& s, int id) {
        ++calls;
        EXPECT_EQ(id, 700);
        char b[3];
        return s.Read(b, 3) == 3 && std::string(b, 3) == "ZZZ";
    };
    RegisterFileFormat(std::move(e));
    // No built-in row matches these bytes, so the registered test runs and its id is returned.
    EXPECT_EQ(Detect(Padded("ZZZ", 20)), 700);
    calls = 0;
    EXPECT_EQ(Detect(Padded("GIF", 20)), 2);  // a built-in row wins first
    // A bare "GIF" with no version matches row 2 here. The count of 0 shows the registered test is
    // never asked once a built-in row has matched.
    EXPECT_EQ(calls, 0);
}

// Every read raises EReadError. DetectStreamType must not let the exception escape, and reports 0
// instead.
TEST_F(Detection, AStreamThatFailsGivesZero) {
    class Failing : public TIEMemoryStream {
    public:
        using TIEMemoryStream::TIEMemoryStream;
        int64_t Read(void*, int64_t) override { throw EReadError("boom"); }
    };
    std::string bytes(100, 'a');
    Failing f(bytes.data(), 100);
    EXPECT_EQ(DetectStreamType(f), 0);
}

TEST_F(Detection, FileTypeCombinesContentAndExtension) {
    TempDir dir;
    std::string png = Padded(Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10}), 40);
    WriteFileBytes(dir / "png.jpg", png);
    WriteFileBytes(dir / "icon.bmp", Icon(1, 22));
    WriteFileBytes(dir / "icon.xyz", Icon(1, 22));
    WriteFileBytes(dir / "tiff.cr2", MakeTiff(true, PlainImageTags()));
    WriteFileBytes(dir / "tiff.tif", MakeTiff(true, PlainImageTags()));
    WriteFileBytes(dir / "png", png);
    std::filesystem::create_directory(dir / "folder.png");
    struct Case {
        std::string name;
        bool check;
        int32_t id;
    } cases[] = {
        {"png.jpg", false, 8}, {"png.jpg", true, 0},   {"icon.bmp", true, 5},   {"icon.bmp", false, 6},
        {"icon.xyz", true, 0}, {"tiff.cr2", false, 20}, {"tiff.cr2", true, 20}, {"tiff.tif", true, 1},
        {"png", false, 8},     {"png", true, 0},       {"folder.png", false, 0}, {"missing.png", false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(DetectFileType((dir / c.name).string(), c.check), c.id) << c.name << " " << c.check;
    EXPECT_EQ(DetectFileType("", false), 0);

    // For a format registered from outside, its extension decides.
    auto e = std::make_unique<TIEFileFormatInfo>();
    e->fileType = 701;
    e->extensions = "OUT";
    RegisterFileFormat(std::move(e));
    WriteFileBytes(dir / "png.out", png);
    EXPECT_EQ(DetectFileType((dir / "png.out").string(), false), 701);
}

// Files produced by Pillow and libtiff, found under TestDataDir, including a JPEG with junk before
// its header and a BigTIFF. A missing file stops the test with ASSERT rather than being counted as
// a failed detection.
TEST_F(Detection, RealFilesFromOtherSoftware) {
    struct Case {
        const char* file;
        int32_t id;
    } cases[] = {
        {"pillow/hopper.jpg", 3},           {"pillow/junk_jpeg_header.jpg", 3}, {"pillow/hopper_g4.tif", 1},
        {"pillow/16bit.MM.deflate.tif", 1}, {"pillow/hopper_bigtiff.tif", 1},   {"pillow/multipage.tiff", 1},
        {"libtiff/quad-tile.jpg.tiff", 1},  {"libtiff/rgb-3c-8b.tiff", 1},
    };
    for (const Case& c : cases) {
        std::filesystem::path p = TestDataDir() / c.file;
        ASSERT_TRUE(std::filesystem::exists(p)) << c.file;
        EXPECT_EQ(DetectFileType(p.string(), true), c.id) << c.file;
    }
}

TEST_F(Detection, TiffWrittenByLibtiffInEveryLayoutIsTiff) {
    TempDir dir;
    // Writes a 4x2 8-bit grayscale image in one strip through libtiff. The modes "wl", "wb" and
    // "w8" ask libtiff for little-endian, big-endian and BigTIFF output.
    auto write = [&](const std::string& name, bool withLength, const char* mode) {
        std::string path = (dir / name).string();
        TIFF* t = TIFFOpen(path.c_str(), mode);
        EXPECT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
        if (withLength) TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
        uint8_t row[4] = {1, 2, 3, 4};
        // Rows 0 and 1 both go into the single strip that RowsPerStrip 2 sets up.
        TIFFWriteScanline(t, row, 0, 0);
        TIFFWriteScanline(t, row, 1, 0);
        // libtiff writes its directory when the file is closed, so the file is only complete for
        // DetectFileType after this call.
        TIFFClose(t);
        return path;
    };
    EXPECT_EQ(DetectFileType(write("le.tif", true, "wl"), true), 1);
    EXPECT_EQ(DetectFileType(write("be.tif", true, "wb"), true), 1);
    EXPECT_EQ(DetectFileType(write("big.tif", true, "w8"), true), 1);
}
