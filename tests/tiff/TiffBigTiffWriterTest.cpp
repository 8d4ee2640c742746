// BigTIFF output judged by libtiff and exiftool: a page read from a BigTIFF
// goes back as one with its samples and tags, pages are added to a BigTIFF
// chain, a page past 4 GiB gets 64-bit offsets, and a classic file that
// cannot reach a page is refused untouched.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIFFExifDirectories.h"
#include "codecs/tiff/TIFFHeader.h"
#include "codecs/tiff/TIFFWriteLayoutChoice.h"
#include "codecs/tiff/TIFFWriter.h"
#include "imageio/TIEMemoryStream.h"
#include "imaging/IEByteOrder.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/TiffTestSupport.h"
#include "tests/tiff/TiffWriterSupport.h"

using namespace quillet::test;

namespace {

// One gibibyte, so `4 * kGiB` is the first offset that 32 bits cannot hold and `5 * kGiB` lies
// past it.
constexpr int64_t kGiB = int64_t{1} << 30;

// Keeps what is written and the position, not the gaps: a file of several
// GiB whose unwritten stretches read as zeros.
class TSparseStream : public TStream {
public:
    // Each write is kept as the position it started at plus the bytes written, in call order, so a
    // later write over the same bytes wins in Read.
    std::vector<std::pair<int64_t, std::string>> writes;
    // `size` is the largest end reached by a write, unless a test sets it directly; setting it to
    // several GiB moves the end of the stream without storing anything.
    int64_t pos = 0, size = 0;
    int64_t Read(void* b, int64_t n) override {
        // The request is clamped to what lies between `pos` and `size`, and never goes below zero.
        // For example, with `size` 14, `pos` 12 and `n` 4, only 2 bytes are read.
        n = std::max<int64_t>(0, std::min(n, size - pos));
        auto* out = static_cast<uint8_t*>(b);
        // Gaps read as zeros: the whole range is cleared first and the recorded writes are laid
        // over it.
        std::memset(out, 0, static_cast<size_t>(n));
        for (const auto& [at, bytes] : writes) {
            // This is the overlap of one recorded write with the requested range. With a write of
            // "abcd" at 10 and a read of 12..14, `from` is 12 and `to` is 14, so "cd" is copied.
            const int64_t from = std::max(at, pos), to = std::min(at + int64_t(bytes.size()), pos + n);
            if (from < to) std::memcpy(out + (from - pos), bytes.data() + (from - at), static_cast<size_t>(to - from));
        }
        pos += n;
        return n;
    }
    int64_t Write(const void* b, int64_t n) override {
        // The bytes are copied into a string, so nothing depends on the caller's buffer after the
        // call returns.
        writes.emplace_back(pos, std::string(static_cast<const char*>(b), static_cast<size_t>(n)));
        pos += n;
        size = std::max(size, pos);
        return n;
    }
    int64_t Seek(int64_t o, TSeekOrigin origin) override {
        // `soEnd` counts from `size`, so after a test raises `size`, an append that seeks to the
        // end lands past the simulated gap.
        pos = origin == soBeginning ? o : origin == soCurrent ? pos + o : size + o;
        return pos;
    }
    int64_t Size() override { return size; }
};

int WriteTo(TStream& s, TIEBitmap& b, TIOParamsVals& p, bool append, bool& aborted) {
    // `aborted` is reset here and handed to the writer through the progress record, so after the
    // call it shows whether the writer gave up.
    aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    TTIFFWriteOptions options;
    options.append = append;
    // The stream is rewound before every call, so in append mode the writer starts from the file's
    // header even if the stream was left at its end.
    s.SetPosition(0);
    // The tests take the returned count as the number of pages in the file after the write: 1 for
    // a new file, 2 after an append, and 0 when the write is refused.
    return WriteTIFF(s, &b, options, progress, p);
}

// Our directory reader on a stream: the entry of a tag in directory `index`.
bool FindEntry(TStream& s, int index, uint16_t tag, TIETIFFIFDReader::Entry& out) {
    s.SetPosition(0);
    TIETIFFHeaderInfo info;
    // This returns false if the header does not parse, if directory `index` cannot be read, or if
    // the tag is absent there.
    if (!ReadTIFFHeader(s, nullptr, info)) return false;
    TIETIFFIFDReader r;
    r.SetHeader(info);
    r.stream = &s;
    int count = 0;
    // `count` is filled by ReadIFD and otherwise unused. FindTag returns a negative index for a
    // missing tag.
    if (!r.ReadIFD(index, info.firstIFD, count) || r.FindTag(tag) < 0) return false;
    out = r.EntryAt(r.FindTag(tag));
    return true;
}

TIORawTag RawTag(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
    return TIORawTag{tag, type, count, std::move(data)};
}

}  // namespace

// Every representative layout: libtiff opens the file as BigTIFF and finds
// the samples, and the tags of both sizes (inline in the 8-byte value field
// and out of line) come back.
TEST(TiffBigTiffWriter, ARecordReadFromABigTiffGoesBackAsOneWithItsSamplesAndTags) {
    TempDir dir;
    struct {
        const char* name;
        TIEBitmap bitmap;
        int bits, samples;
        TTIFFPhotometric photometric;
        TTIFFCompression compression;
        uint16_t code, filePhotometric;
    } cases[] = {
        {"rgb-lzw", NoisyRGB(37, 23, 4), 8, 3, tiffpRGB, tiffcLZW, COMPRESSION_LZW, PHOTOMETRIC_RGB},
        {"gray16-deflate", GrayRamp(ie16gray, 33, 19), 16, 1, tiffpBlackIsZero, tiffcDeflate, COMPRESSION_DEFLATE,
         PHOTOMETRIC_MINISBLACK},
        {"bilevel-g4", Bilevel(203, 61), 1, 1, tiffpWhiteIsZero, tiffcG4Fax, COMPRESSION_CCITTFAX4,
         PHOTOMETRIC_MINISWHITE},
        {"cmyk-packbits", TIEBitmap(29, 11, ieCMYK), 8, 4, tiffpCMYK, tiffcPackBits, COMPRESSION_PACKBITS,
         PHOTOMETRIC_SEPARATED},
        {"palette-lzw", FewColours(40, 9, 200), 8, 1, tiffpRGBPalette, tiffcLZW, COMPRESSION_LZW, PHOTOMETRIC_PALETTE},
        {"rgb-alpha-deflate", NoisyRGB(30, 12, 5), 8, 3, tiffpRGB, tiffcDeflate, COMPRESSION_DEFLATE,
         PHOTOMETRIC_RGB},
    };
    // The CMYK bitmap gets a pattern that differs by byte and by row, so any swap of samples or
    // rows would show in the comparison.
    for (int y = 0; y < 11; ++y)
        for (int64_t k = 0; k < cases[3].bitmap.RowLength(); ++k)
            cases[3].bitmap.GetRow(y)[k] = static_cast<uint8_t>(k * 31 + y * 7);
    TIEBitmap& alpha = *cases[5].bitmap.GetAlphaChannel();
    // Each alpha row gets its own value (y * 20), so the fourth sample that libtiff reads back can
    // be checked row by row.
    for (int y = 0; y < 12; ++y) std::memset(alpha.GetRow(y), y * 20, 30);

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals p;
        TiffRecord(p, c.bits, c.samples, c.photometric, c.compression);
        p.tiff.tiffBigTiff = true;
        p.tiff.tiffImageDescription = "short";  // inline with its terminator in the 8-byte field
        // The page name is longer than eight bytes, so it cannot sit in the value field and must
        // be stored out of line.
        p.tiff.tiffPageName = "a page name longer than eight bytes";
        p.exif.exifMake = "Scanner Co";
        {
            // The resolution is set inside a load scope, as if it had been read from a file: unit
            // 3 with 11811/100 gives 118.11, which is the value checked below.
            TIOParamsVals::TLoadScope loading(p);
            p.resolutionAsRead.exif = {TIOBlockState::present, 3, {11811, 100}, {23622, 200}};
        }
        // Raw entries of four, eight and more bytes.
        p.meta.rawTags.ifd0 = {RawTag(65000, ttSHORT, 2, {1, 0, 2, 0}), RawTag(65001, ttLONG, 2, {1, 2, 3, 4, 5, 6, 7, 8}),
                          RawTag(65002, ttBYTE, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})};
        const auto path = dir / (std::string(c.name) + ".tif");
        // `aborted` starts as true, so the check that follows shows the writer actually cleared
        // it.
        bool aborted = true;
        EXPECT_EQ(WriteTiffFile(path, c.bitmap, p, &aborted), 1);
        EXPECT_FALSE(aborted);
        EXPECT_TRUE(p.tiff.tiffBigTiff);
        const std::string bytes = ReadFileBytes(path);
        ASSERT_GE(bytes.size(), 16u);
        // These are the BigTIFF header bytes: little-endian, version 43, an offset size of 8, and
        // zero reserved.
        EXPECT_EQ(bytes.substr(0, 8), std::string("II\x2B\0\x08\0\0\0", 8));

        const TLibtiffPage page = LibtiffRead(path);
        ASSERT_TRUE(page.opened);
        EXPECT_TRUE(page.bigTiff);
        EXPECT_EQ(page.compression, c.code);
        EXPECT_EQ(page.photometric, c.filePhotometric);
        if (c.photometric == tiffpRGBPalette) {
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 40; ++x) {
                    const int i = page.Row(y)[x];
                    // Colour-map entries are 16 bits and are compared after dropping the low byte.
                    // Red (map 0) is matched against bitmap byte 3x+2 and blue (map 2) against
                    // byte 3x, which is the byte order of the bitmap rows.
                    ASSERT_EQ(page.colorMap[0][i] >> 8, c.bitmap.GetRow(y)[3 * x + 2]) << x << "," << y;
                    ASSERT_EQ(page.colorMap[2][i] >> 8, c.bitmap.GetRow(y)[3 * x]);
                }
        } else if (c.bitmap.HasAlphaChannel()) {
            // The RGB page with an alpha channel comes back with four samples per pixel, the
            // fourth marked as unassociated alpha.
            ASSERT_EQ(page.samples, 4);
            EXPECT_EQ(page.extraSamples, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 30; ++x) {
                    ASSERT_EQ(page.Row(y)[4 * x], c.bitmap.GetRow(y)[3 * x + 2]);
                    ASSERT_EQ(page.Row(y)[4 * x + 3], y * 20);
                }
        } else {
            ExpectSamples(page, c.bitmap, c.photometric == tiffpWhiteIsZero);
        }

        // libtiff warnings are silenced so that private tags such as 65000 do not flood the
        // output.
        TIFFSetWarningHandler(nullptr);
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(t);
        char *desc = nullptr, *name = nullptr, *make = nullptr;
        float xres = 0, yres = 0;
        uint16_t unit = 0;
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &desc));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_PAGENAME, &name));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_MAKE, &make));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit));
        EXPECT_STREQ(desc, "short");
        EXPECT_STREQ(name, "a page name longer than eight bytes");
        EXPECT_STREQ(make, "Scanner Co");
        EXPECT_FLOAT_EQ(xres, 118.11f);
        EXPECT_FLOAT_EQ(yres, 118.11f);
        EXPECT_EQ(unit, 3);
        uint32_t n = 0;
        void* data = nullptr;
        // For the raw tags libtiff hands back a count and a pointer to the values.
        ASSERT_TRUE(TIFFGetField(t, 65000, &n, &data));
        ASSERT_EQ(n, 2u);
        // The bytes {1,0,2,0} read as little-endian SHORTs give 1 and 2.
        EXPECT_EQ(static_cast<uint16_t*>(data)[1], 2);
        ASSERT_TRUE(TIFFGetField(t, 65001, &n, &data));
        ASSERT_EQ(n, 2u);
        // The bytes 5..8 read as a little-endian LONG give 0x08070605.
        EXPECT_EQ(static_cast<uint32_t*>(data)[1], 0x08070605u);
        ASSERT_TRUE(TIFFGetField(t, 65002, &n, &data));
        ASSERT_EQ(n, 11u);
        EXPECT_EQ(static_cast<uint8_t*>(data)[10], 11);
        TIFFClose(t);
    }
}

TEST(TiffBigTiffWriter, ARecordFromAClassicFileStaysClassic) {
    TempDir dir;
    TIEBitmap b = GrayRamp(ie8g, 10, 6);
    TIOParamsVals p;
    TiffRecord(p, 8, 1, tiffpBlackIsZero, tiffcLZW);
    WriteTiffFile(dir / "classic.tif", b, p);
    // The classic header starts with "II" and version 42, which is '*'.
    EXPECT_EQ(ReadFileBytes(dir / "classic.tif").substr(0, 4), std::string("II*\0", 4));
    EXPECT_FALSE(LibtiffRead(dir / "classic.tif").bigTiff);
    // The flag stays off: a small page does not switch the writer to BigTIFF on its own.
    EXPECT_FALSE(p.tiff.tiffBigTiff);
}

// A page appended behind 5 GiB of earlier data: its strips and its
// directory lie past what 32 bits reach, and libtiff reads it there.
TEST(TiffBigTiffWriter, APageBeyond4GiBGetsSixtyFourBitOffsetsThatLibtiffFollows) {
    TSparseStream s;
    TIEBitmap first = GrayRamp(ie8g, 12, 5), second = NoisyRGB(17, 9, 3);
    TIOParamsVals p1, p2;
    TiffRecord(p1, 8, 1, tiffpBlackIsZero, tiffcLZW);
    TiffRecord(p2, 8, 3, tiffpRGB, tiffcUncompressed);
    // Only the first page asks for BigTIFF. The appended page follows the existing file's header.
    p1.tiff.tiffBigTiff = true;
    p2.SetImageIndex(1);
    bool aborted = true;
    EXPECT_EQ(WriteTo(s, first, p1, false, aborted), 1);
    // The first page's directory still points at its own strips. Raising `size` only pushes the
    // end of the stream, so the append writes past 5 GiB without storing the gap.
    s.size = 5 * kGiB;  // a large page nobody points at any more
    EXPECT_EQ(WriteTo(s, second, p2, true, aborted), 2);
    EXPECT_FALSE(aborted);

    // `LibtiffReadStream` is given the directory index, so 1 is the appended page and 0 is the
    // first one.
    const TLibtiffPage page = LibtiffReadStream(s, 1);
    EXPECT_TRUE(page.bigTiff);
    EXPECT_EQ(page.directories, 2);
    ExpectSamples(page, second, false);
    ExpectSamples(LibtiffReadStream(s, 0), first, false);
    TIETIFFIFDReader::Entry offsets;
    ASSERT_TRUE(FindEntry(s, 1, 273, offsets));
    EXPECT_EQ(offsets.type, ttLONG8);
    // The value field of the LONG8 entry holds the first strip offset. It must lie at or beyond
    // the 5 GiB where the append began.
    EXPECT_GE(IELoadLE64(offsets.value), static_cast<uint64_t>(5 * kGiB));
    // The first page's strips stay LONG: nothing there needs more.
    ASSERT_TRUE(FindEntry(s, 0, 273, offsets));
    EXPECT_EQ(offsets.type, ttLONG);
}

// A classic file goes up to the last byte 32 bits reach and no further: a
// page that might pass it is refused before a byte is written.
TEST(TiffBigTiffWriter, AppendModeRefusesAClassicFileThatCannotReachThePage) {
    // 200 bytes of room is too little for the page, while 1 MiB is enough. Only the 200-byte case
    // is expected to be refused.
    for (const int64_t room : {int64_t{200}, int64_t{1} << 20}) {
        SCOPED_TRACE(room);
        TSparseStream s;
        TIEBitmap first = GrayRamp(ie8g, 12, 5), second = NoisyRGB(60, 40, 3);
        TIOParamsVals p1, p2;
        TiffRecord(p1, 8, 1, tiffpBlackIsZero, tiffcPackBits);
        TiffRecord(p2, 8, 3, tiffpRGB, tiffcLZW);
        p2.SetImageIndex(1);
        bool aborted = true;
        EXPECT_EQ(WriteTo(s, first, p1, false, aborted), 1);
        // The classic file is made to end `room` bytes below 4 GiB, so the appended page would
        // start there.
        s.size = 4 * kGiB - room;
        // The number of recorded writes is noted so the refusal can be shown to have written
        // nothing at all.
        const size_t writes = s.writes.size();
        const int pages = WriteTo(s, second, p2, true, aborted);
        if (room < 65536) {
            EXPECT_EQ(pages, 0);
            EXPECT_TRUE(aborted);
            EXPECT_EQ(s.writes.size(), writes);  // the file as it was
            // On refusal the writer does not promote the file to BigTIFF.
            EXPECT_FALSE(p2.tiff.tiffBigTiff);
        } else {
            // Room enough: the page lands just below 4 GiB, still classic.
            EXPECT_EQ(pages, 2);
            EXPECT_FALSE(aborted);
            const TLibtiffPage page = LibtiffReadStream(s, 1);
            EXPECT_FALSE(page.bigTiff);
            ExpectSamples(page, second, false);
        }
    }
}

TEST(TiffBigTiffWriter, AppendModeRefusesAMalformedBigTiffHeader) {
    TIEMemoryStream s;
    // The header carries the BigTIFF version but an offset size of 4.
    s.Write("II\x2B\0\x04\0\0\0\x10\0\0\0\0\0\0\0", 16);  // offsets of 4 bytes: not BigTIFF
    TIEBitmap b = GrayRamp(ie8g, 4, 4);
    TIOParamsVals p;
    TiffRecord(p, 8, 1, tiffpBlackIsZero, tiffcUncompressed);
    bool aborted = false;
    EXPECT_EQ(WriteTo(s, b, p, true, aborted), 0);
    EXPECT_TRUE(aborted);
    // The stream still holds only its 16 bytes: nothing was appended.
    EXPECT_EQ(s.Size(), 16);
}

// The EXIF, GPS and interoperability directories of a BigTIFF are
// BigTIFF directories, as libtiff reads and writes them: exiftool, libtiff
// and our own reader find every field.
TEST(TiffBigTiffWriter, ExifFieldsInABigTiffComeBackThroughExiftoolLibtiffAndOurReader) {
    TempDir dir;
    TIEBitmap b = NoisyRGB(16, 8, 2);
    TIOParamsVals p;
    TiffRecord(p, 8, 3, tiffpRGB, tiffcDeflate);
    p.tiff.tiffBigTiff = true;
    p.exif.hasExif = true;
    p.exif.exifMake = "Scanner Co";
    p.exif.exifDateTimeOriginal = "2020:01:02 03:04:05";
    // The exposure time goes through a setter and is read back below as 0.004, both by exiftool
    // and by libtiff.
    p.SetExifExposureTime(0.004);
    p.exif.exifUserComment = u"archive box 7";
    p.exif.exifInteropIndex = "R98";
    p.exif.gpsVersionId = "2.2.0.0";
    p.exif.gpsLatitudeRef = "N";
    p.exif.gpsLatitude = {48, 51, 30};
    p.meta.rawTags.exif = {RawTag(42036, ttASCII, 6, {'L', 'e', 'n', 's', 'X', 0})};  // LensModel
    const auto path = dir / "exif.tif";
    bool aborted = true;
    WriteTiffFile(path, b, p, &aborted);
    EXPECT_FALSE(aborted);
    ASSERT_TRUE(LibtiffRead(path).bigTiff);

    const auto tags = ExiftoolJson(path);
    // exiftool names a BigTIFF's sub-directories after their pointer tags,
    // and reads each with the EXIF tag table: the GPS directory's fields
    // are judged by libtiff below.
    EXPECT_EQ(tags.at("IFD0:Make"), "\"Scanner Co\"");
    EXPECT_EQ(tags.at("ExifOffset:DateTimeOriginal"), "\"2020:01:02 03:04:05\"");
    EXPECT_EQ(tags.at("ExifOffset:ExposureTime"), "0.004");
    EXPECT_EQ(tags.at("ExifOffset:UserComment"), "\"archive box 7\"");
    EXPECT_EQ(tags.at("ExifOffset:LensModel"), "\"LensX\"");
    EXPECT_EQ(tags.at("InteropOffset:InteropIndex"), "\"R98\"");

    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(t);
    uint64_t exifAt = 0;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt));
    // TIFFReadEXIFDirectory makes the EXIF directory the current one, so the EXIF tags below are
    // read from it.
    ASSERT_TRUE(TIFFReadEXIFDirectory(t, exifAt));
    char* when = nullptr;
    EXPECT_TRUE(TIFFGetField(t, EXIFTAG_DATETIMEORIGINAL, &when));
    EXPECT_STREQ(when, "2020:01:02 03:04:05");
    float exposure = 0;
    EXPECT_TRUE(TIFFGetField(t, EXIFTAG_EXPOSURETIME, &exposure));
    EXPECT_FLOAT_EQ(exposure, 0.004f);
    // The main directory is made current again; only there does the GPS pointer tag exist.
    TIFFSetDirectory(t, 0);
    uint64_t gpsAt = 0;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_GPSIFD, &gpsAt));
    ASSERT_TRUE(TIFFReadGPSDirectory(t, gpsAt));
    char* latitudeRef = nullptr;
    EXPECT_TRUE(TIFFGetField(t, GPSTAG_LATITUDEREF, &latitudeRef));
    EXPECT_STREQ(latitudeRef, "N");
    double* latitude = nullptr;
    ASSERT_TRUE(TIFFGetField(t, GPSTAG_LATITUDE, &latitude));
    EXPECT_FLOAT_EQ(latitude[0], 48);
    EXPECT_FLOAT_EQ(latitude[1], 51);
    EXPECT_FLOAT_EQ(latitude[2], 30);
    TIFFClose(t);

    const std::string bytes = ReadFileBytes(path);
    TIEMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TIETIFFHeaderInfo info;
    ASSERT_TRUE(ReadTIFFHeader(s, nullptr, info));
    TIETIFFIFDReader r;
    r.SetHeader(info);
    r.stream = &s;
    int count = 0;
    // Our reader goes through the same steps as FindEntry, then lets ReadExifDirectories follow
    // the pointers from directory 0.
    ASSERT_TRUE(r.ReadIFD(0, info.firstIFD, count));
    TIOParamsVals back;
    ReadExifDirectories(r, back);
    EXPECT_TRUE(back.exif.hasExif);
    EXPECT_EQ(back.exif.exifDateTimeOriginal, "2020:01:02 03:04:05");
    EXPECT_EQ(back.exif.exifInteropIndex, "R98");
    EXPECT_EQ(back.exif.gpsVersionId, "2.2.0.0");
    EXPECT_EQ(back.meta.rawTags.exif, p.meta.rawTags.exif);
}

// The up-front choice: classic while every byte of the page stays within
// 32-bit offsets, BigTIFF from the first byte past them.
TEST(TiffBigTiffLayoutChoice, ClassicUpToTheLastOffset32BitsReach) {
    // The first argument is where the page starts and the second is its size. A page may end
    // exactly at offset 0xFFFFFFFF; one byte more needs BigTIFF.
    EXPECT_FALSE(TIFFNeedsBigTiff(0, 0xFFFFFFFFll));
    EXPECT_TRUE(TIFFNeedsBigTiff(1, 0xFFFFFFFFll));
    // 4 GiB - 1001 + 1000 ends at 0xFFFFFFFF and stays classic. Shifting one byte across gives 4
    // GiB, which needs BigTIFF.
    EXPECT_FALSE(TIFFNeedsBigTiff(4 * kGiB - 1001, 1000));
    EXPECT_TRUE(TIFFNeedsBigTiff(4 * kGiB - 1000, 1001));
    EXPECT_TRUE(TIFFNeedsBigTiff(8, INT64_MAX));  // no overflow into a small sum
    // A negative start is answered with BigTIFF.
    EXPECT_TRUE(TIFFNeedsBigTiff(-1, 10));

    // Scans around the limit: raw size and each coding's worst expansion.
    struct {
        int64_t width, height;
        int bitsPerPixel;
        uint16_t compression;
        bool big;
    } cases[] = {
        {30000, 30000, 24, 1, false},     {40000, 40000, 24, 1, true},     {30000, 30000, 24, 5, false},
        {31000, 31000, 24, 5, true},      {37000, 37000, 24, 32773, false}, {37900, 37900, 24, 32773, true},
        {37000, 37000, 24, 32946, false}, {37900, 37900, 24, 32946, true},  {40000, 40000, 1, 4, false},
        {50000, 50000, 1, 4, true},       {20000, 20000, 24, 7, true},     {10000, 10000, 24, 7, false},
    };
    for (const auto& c : cases) {
        // The fifth field is the strip count. One strip gives the smallest per-strip overhead, and
        // the start offset of 16 stands for the header.
        const int64_t bound = TIFFStripDataBound({c.width, c.height, c.bitsPerPixel, TTIFFCompressionCode(c.compression), 1});
        EXPECT_EQ(TIFFNeedsBigTiff(16, bound), c.big) << c.width << " x " << c.height << " coding " << c.compression;
    }
}

// What each coding does worst with: alternating single-pixel runs for fax
// data, noise for the byte codings.
struct TWorstInputs {
    // This is a 1-bit image 203 pixels wide, which is not a multiple of 8, so the last byte of
    // each row is partly padding.
    TIEBitmap checker{203, 64, ie1g};
    TIEBitmap noise = NoisyRGB(301, 40, 11);
    TIEBitmap noiseGray{301, 40, ie8g};
    TWorstInputs() {
        for (int y = 0; y < 64; ++y)
            for (int64_t k = 0; k < checker.RowLength(); ++k) checker.GetRow(y)[k] = y % 2 ? 0x55 : 0xAA;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 301; ++x) noiseGray.GetRow(y)[x] = noise.GetRow(y)[x];
    }
};

// The bound is only sound if no data comes out larger: the worst inputs of
// each coding (noise, single-pixel runs) stay within it.
TEST(TiffBigTiffLayoutChoice, TheStripBoundHoldsForTheWorstInputOfEveryCoding) {
    TempDir dir;
    TWorstInputs worst;
    TIEBitmap &checker = worst.checker, &noise = worst.noise, &noiseGray = worst.noiseGray;
    const struct {
        const char* name;
        TIEBitmap* bitmap;
        int bits, samples;
        TTIFFPhotometric photometric;
        TTIFFCompression compression;
        int bitsPerPixel;
    } cases[] = {
        {"lzw", &noise, 8, 3, tiffpRGB, tiffcLZW, 24},
        {"packbits", &noiseGray, 8, 1, tiffpBlackIsZero, tiffcPackBits, 8},
        {"deflate", &noise, 8, 3, tiffpRGB, tiffcDeflate, 24},
        {"mh", &checker, 1, 1, tiffpWhiteIsZero, tiffcCCITT1D, 1},
        {"g3-1d", &checker, 1, 1, tiffpWhiteIsZero, tiffcG3Fax1D, 1},
        {"g3-2d", &checker, 1, 1, tiffpWhiteIsZero, tiffcG3Fax2D, 1},
        {"g4", &checker, 1, 1, tiffpWhiteIsZero, tiffcG4Fax, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals p;
        TiffRecord(p, c.bits, c.samples, c.photometric, c.compression);
        // Four strips make the per-strip overhead count in the total that is compared with the
        // bound.
        p.tiff.tiffStripCount = 4;
        const auto path = dir / "worst.tif";
        // Each case overwrites the same file; it is read back before the next case writes.
        WriteTiffFile(path, *c.bitmap, p);
        TIFFSetWarningHandler(nullptr);
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(t);
        uint16_t code = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &code);
        uint64_t* counts = nullptr;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts));
        int64_t total = 0;
        for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) total += static_cast<int64_t>(counts[s]);
        const int strips = static_cast<int>(TIFFNumberOfStrips(t));
        TIFFClose(t);
        const int64_t bound =
            TIFFStripDataBound({c.bitmap->Width(), c.bitmap->Height(), c.bitsPerPixel, TTIFFCompressionCode(code), strips});
        EXPECT_LE(total, bound);
        // A positive total shows the byte counts were really read.
        EXPECT_GT(total, 0);
    }
}

// In small tiles and separate planes every coded row and block adds its own
// overhead and edge tiles are coded whole, padding included: the bound of
// such a page still holds.
TEST(TiffBigTiffLayoutChoice, TheBoundHoldsForTilesAndSeparatePlanes) {
    TempDir dir;
    TWorstInputs worst;
    TIEBitmap &checker = worst.checker, &noise = worst.noise, &noiseGray = worst.noiseGray;
    const struct {
        const char* name;
        TIEBitmap* bitmap;
        int bits, samples;
        TTIFFPhotometric photometric;
        TTIFFCompression compression;
        int planar, tile, rowsPerStrip;
    } cases[] = {
        {"lzw planes in tiles", &noise, 8, 3, tiffpRGB, tiffcLZW, 2, 16, 0},
        {"packbits tiles", &noiseGray, 8, 1, tiffpBlackIsZero, tiffcPackBits, 1, 16, 0},
        {"packbits planes in strips of a row", &noise, 8, 3, tiffpRGB, tiffcPackBits, 2, 0, 1},
        {"deflate planes in tiles", &noise, 8, 3, tiffpRGB, tiffcDeflate, 2, 16, 0},
        {"g4 tiles", &checker, 1, 1, tiffpWhiteIsZero, tiffcG4Fax, 1, 16, 0},
        {"mh tiles", &checker, 1, 1, tiffpWhiteIsZero, tiffcCCITT1D, 1, 32, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals p;
        TiffRecord(p, c.bits, c.samples, c.photometric, c.compression);
        p.tiff.tiffPlanarConfig = c.planar;
        // A tile size of 0 means strips, and then `rowsPerStrip` sets the strip height.
        p.tiff.tiffTileWidth = p.tiff.tiffTileLength = c.tile;
        p.tiff.tiffRowsPerStrip = c.rowsPerStrip;
        const auto path = dir / "worst.tif";
        WriteTiffFile(path, *c.bitmap, p);
        TIFFSetWarningHandler(nullptr);
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(t);
        uint16_t code = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &code);
        ASSERT_EQ(bool(TIFFIsTiled(t)), c.tile > 0);
        uint64_t* counts = nullptr;
        ASSERT_TRUE(TIFFGetField(t, c.tile ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts));
        const uint32_t blocks = c.tile ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        int64_t total = 0;
        for (uint32_t s = 0; s < blocks; ++s) total += static_cast<int64_t>(counts[s]);
        TIFFClose(t);
        // For separate planes the samples are coded once per plane.
        const int64_t planes = c.planar == 2 ? c.samples : 1, side = c.tile ? c.tile : 1;
        // Widths are rounded up to whole tiles because edge tiles are coded with their padding.
        // For example, 301 wide with 16-pixel tiles gives 304 and 19 tiles across; for strips
        // `side` is 1 and nothing changes.
        const int64_t width = (c.bitmap->Width() + side - 1) / side * side;
        // With tiles the height is padded too: 40 rows become 48.
        const int64_t height = c.tile ? (c.bitmap->Height() + side - 1) / side * side : c.bitmap->Height();
        const int64_t across = c.tile ? width / side : 1;
        const int64_t bound = TIFFStripDataBound(
            {width, height, c.bits * c.samples, TTIFFCompressionCode(code), static_cast<int>(blocks), planes * across * height});
        EXPECT_LE(total, bound);
        EXPECT_GT(total, 0);
    }
}
