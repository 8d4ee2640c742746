// Entries nobody interprets, read into the record and written back, and the
// descriptive fields of the image directory, judged by exiftool and libtiff
// on files they made; the GeoTIFF georeferencing that follows a border.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/tiff/ExifBlock.h"
#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIFFExifDirectories.h"
#include "codecs/tiff/TIFFHeader.h"
#include "codecs/tiff/TIFFRawTags.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIEWideFileStream.h"
#include "imageio/TIOParamsVals.h"
#include "tests/support/GeoTiff.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/TiffTestSupport.h"

using namespace quillet::test;

namespace {

// stderr is merged into the output so a failure prints everything the command said. A fatal
// assertion here only leaves this helper, and the calling test keeps running.
void Shell(const std::string& command) {
    int status = 0;
    const std::string out = RunCommand(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
}

// What the TIFF reader takes from a file's directories besides the image.
void ReadDirectories(const std::filesystem::path& path, TIOParamsVals& params) {
    // Reads the header, then the first directory at the header's firstIFD offset. Under the
    // TLoadScope on params, the EXIF directories are taken first and the image directory's raw
    // tags second.
    TIEWideFileStream fs(path.string(), fmOpenRead);
    TIETIFFHeaderInfo h;
    ASSERT_TRUE(ReadTIFFHeader(fs, nullptr, h));
    TIETIFFIFDReader ifd0;
    ifd0.SetHeader(h);
    ifd0.stream = &fs;
    int count = 0;
    ASSERT_TRUE(ifd0.ReadIFD(0, h.firstIFD, count));
    TIOParamsVals::TLoadScope loading(params);
    ReadExifDirectories(ifd0, params);
    ReadImageDirectoryRawTags(ifd0, params);
}

// A one-pixel gray image whose directory carries what the record holds, as
// the TIFF writer puts it: its own resolution and orientation without an
// EXIF sub-directory, the EXIF directories' with one.
void WriteDirectories(const std::filesystem::path& path, TIOParamsVals& params) {
    // The 8-byte header goes first with a zero IFD offset, and the single pixel sits at offset 8,
    // hence StripOffsets 8 and StripByteCounts 1. The directory is written after the pixel, and
    // its offset is patched into bytes 4..7 as little-endian.
    TIEMemoryStream s;
    s.Write("II*\0\0\0\0\0", 8);
    const uint8_t pixel = 128;
    s.Write(&pixel, 1);
    bool aborting = false;
    TIETIFFIFDWriter w(&aborting);
    w.AddShort(TTIFFTag::imageWidth, 1);
    w.AddShort(TTIFFTag::imageLength, 1);
    w.AddShort(TTIFFTag::bitsPerSample, 8);
    w.AddShort(TTIFFTag::photometricInterpretation, 1);
    w.AddLong(TTIFFTag::stripOffsets, 8);
    w.AddLong(TTIFFTag::stripByteCounts, 1);
    w.AddShort(TTIFFTag::rowsPerStrip, 1);
    // Without EXIF, resolution and orientation are written here, with ResolutionUnit 2 meaning
    // inches.
    if (params.exif.hasExif) {
        WriteExifDirectories(w, s, params, &aborting);
    } else {
        w.AddRational(s, TTIFFTag::xResolution, params.exif.xResolution);
        w.AddRational(s, TTIFFTag::yResolution, params.exif.yResolution);
        w.AddShort(TTIFFTag::resolutionUnit, 2);
        w.AddShort(TTIFFTag::orientation, static_cast<uint16_t>(params.tiff.tiffOrientation));
    }
    WriteImageDirectoryFields(w, s, params);
    const uint32_t at = static_cast<uint32_t>(w.WriteIFD(s));
    ASSERT_FALSE(aborting);
    s.SetPosition(4);
    uint8_t field[4];
    IEStoreLE32(field, at);
    s.Write(field, 4);
    WriteFileBytes(path, std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size())));
}

// Returns the first entry with the tag, or null. The pointer stays valid only while the list is
// left unchanged.
const TIORawTag* Find(const TIORawTagList& list, uint16_t tag) {
    for (const TIORawTag& e : list)
        if (e.tag == tag) return &e;
    return nullptr;
}

// Decodes e.count doubles from data, read as little-endian 8-byte values whatever the source
// file's byte order.
std::vector<double> Doubles(const TIORawTag& e) {
    std::vector<double> v(e.count);
    for (size_t i = 0; i < v.size(); ++i) v[i] = std::bit_cast<double>(IELoadLE64(&e.data[8 * i]));
    return v;
}

// The inverse of Doubles: each value's bits are stored little-endian, 8 bytes per value.
TIORawTag DoubleTag(uint16_t tag, const std::vector<double>& values) {
    TIORawTag e{tag, ttDOUBLE, static_cast<uint32_t>(values.size()), std::vector<uint8_t>(8 * values.size())};
    for (size_t i = 0; i < values.size(); ++i) IEStoreLE64(&e.data[8 * i], std::bit_cast<uint64_t>(values[i]));
    return e;
}

// exiftool arguments. An empty assignment such as -PageNumber= deletes that tag.
const char* kDescriptive =
    "-Artist=Ann -Make=Acme -Model='Scan 1' -Software='Scan Suite 2' -ModifyDate='2024:05:06 07:08:09' "
    "-Copyright='(c) Archive' -ImageDescription='Letter, page 1' -HostComputer=Box -XPTitle=Title -IFD0:Rating=3 -PageNumber= "
    "-XResolution=600 -YResolution=600 -ResolutionUnit=inches";
const char* kExif =
    "-LensModel='Lens 50' -LensMake=Optica -SerialNumber=SN123 -LensSerialNumber=L77 -OffsetTime=+02:00 "
    "-OffsetTimeOriginal=+01:00 -ExposureTime=1/125 -ImageUniqueID=0123456789abcdef -InteropIndex=R98 "
    "-RelatedImageWidth=640 -LensInfo='50 50 1.8 1.8' -Gamma=2.2";
const char* kGps = "-GPSLatitude=48.5 -GPSLatitudeRef=N -GPSProcessingMethod=GPS -GPSHPositioningError=3";

}  // namespace

// For each case, the source is made by ImageMagick or the GeoTIFF script and then tagged by
// exiftool. It is then read into a record, copied, and rewritten. exiftool must report no
// difference, no warning and no error for the rewritten file.
TEST(TiffRawTags, ExiftoolFindsEveryTagOfTheSourceInTheRewrittenDirectories) {
    TempDir dir;
    WriteFileBytes(dir / "geotiff.py", kGeoTiffScript);
    struct Case {
        const char* name;
        std::string make;      // makes dir/name.tif
        std::string exiftool;  // then run, in steps, on it
        bool hasExif;
    } cases[] = {
        {"descriptive fields, no EXIF, little-endian", "convert -size 4x3 xc:gray -depth 8 -compress none",
         kDescriptive, false},
        {"EXIF, GPS and interoperability, big-endian",
         "convert -size 4x3 xc:gray -depth 8 -define tiff:endian=msb -compress none",
         std::string(kDescriptive) + " " + kExif + "|" + kGps, true},
        {"GeoTIFF", "/usr/bin/python3 " + Quote(dir / "geotiff.py") + " L 4 3 raw", kDescriptive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = dir / "source.tif", rewritten = dir / "rewritten.tif";
        Shell(c.make + " " + Quote(source));
        std::string steps = c.exiftool;
        // The exiftool arguments are split at '|' into separate runs. For "A|B", the first run is
        // A (bar 1, from becomes 2); then find fails, bar is clamped to size 3, B runs, and from
        // becomes 4, ending the loop. A string without '|' runs once.
        for (size_t from = 0; from <= steps.size();) {
            const size_t bar = std::min(steps.find('|', from), steps.size());
            Shell("exiftool -q -overwrite_original " + steps.substr(from, bar - from) + " " + Quote(source));
            from = bar + 1;
        }
        TIOParamsVals params;
        ReadDirectories(source, params);
        EXPECT_EQ(params.exif.hasExif, c.hasExif);
        // HostComputer (316) must arrive among the raw entries of the image directory.
        EXPECT_NE(Find(params.meta.rawTags.ifd0, 316), nullptr) << "HostComputer";
        // The rewrite uses a copy made by Assign, so the writer sees the record as copied rather
        // than the one just read.
        TIOParamsVals copy;
        copy.Assign(params);
        WriteDirectories(rewritten, copy);
        const std::vector<std::string> diff = MetaDiff(source, rewritten);
        EXPECT_TRUE(diff.empty()) << ::testing::PrintToString(diff);
        const auto tags = ExiftoolJson(rewritten);
        // The streamed message is evaluated only when the expectation fails, so tags.at runs only
        // when the warning key exists.
        EXPECT_EQ(tags.count("ExifTool:Warning"), 0u) << tags.at("ExifTool:Warning");
        EXPECT_EQ(tags.count("ExifTool:Error"), 0u);
    }
}

TEST(TiffRawTags, LibtiffReadsBackEveryPrivateTagOfEveryLayoutAndNoSixtyFourBitOne) {
    // Runs before any TIFFOpen. Null warning handlers keep libtiff's warnings off the test output.
    RegisterPrivateTags();
    TIFFSetWarningHandler(nullptr);
    TempDir dir;
    const uint16_t shorts[] = {1, 40000, 65535};
    const uint32_t longs[] = {1, 3000000000u, 70000};
    const float rationals[] = {0.5f, 300.0f, 7.25f};
    const int16_t sshorts[] = {-1, -32768, 1234};
    const float srationals[] = {-0.75f, 2.5f, -300.0f};
    const float floats[] = {1.5f, -2.25f, 3.0e10f};
    const double doubles[] = {3.141592653589793, -1e300, 0.1};
    const uint8_t undef[] = {0, 1, 0xFE, 'u', 'n', 'd', 'e', 'f'};
    const uint64_t long8s[] = {1, 1ull << 40, 5};
    // "wl" and "wb" write classic TIFF in either byte order; the '8' in "wb8" makes a big-endian
    // BigTIFF, the only layout given a LONG8 tag.
    for (const char* mode : {"wl", "wb", "wb8"}) {
        SCOPED_TRACE(mode);
        const auto source = dir / "source.tif", rewritten = dir / "rewritten.tif";
        TIFF* t = TIFFOpen(source.c_str(), mode);
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, PrivateTag(ttSHORT), 3u, shorts);
        TIFFSetField(t, PrivateTag(ttLONG), 3u, longs);
        TIFFSetField(t, PrivateTag(ttRATIONAL), 3u, rationals);
        TIFFSetField(t, PrivateTag(ttSSHORT), 3u, sshorts);
        TIFFSetField(t, PrivateTag(ttSRATIONAL), 3u, srationals);
        TIFFSetField(t, PrivateTag(ttFLOAT), 3u, floats);
        TIFFSetField(t, PrivateTag(ttDOUBLE), 3u, doubles);
        TIFFSetField(t, PrivateTag(ttUNDEFINED), 8u, undef);
        TIFFSetField(t, PrivateTag(ttASCII), 10u, "scanner 7");
        if (std::strchr(mode, '8')) TIFFSetField(t, PrivateTag(ttLONG8), 3u, long8s);
        const uint8_t row[4] = {1, 2, 3, 4};
        TIFFWriteScanline(t, const_cast<uint8_t*>(row), 0, 0);
        TIFFClose(t);

        TIOParamsVals params;
        ReadDirectories(source, params);
        // A 64-bit entry is not carried, and neither is StripOffsets, whose value points into the
        // source file.
        EXPECT_EQ(Find(params.meta.rawTags.ifd0, PrivateTag(ttLONG8)), nullptr);
        EXPECT_EQ(Find(params.meta.rawTags.ifd0, 273), nullptr) << "StripOffsets";
        // WriteDirectories always writes a classic little-endian file.
        WriteDirectories(rewritten, params);

        t = TIFFOpen(rewritten.c_str(), "r");
        ASSERT_NE(t, nullptr);
        // Reads the private tag of this type and compares count and elements, with the element
        // type taken from the expected array. An ASSERT here only leaves the lambda.
        const auto expect = [&](uint16_t type, const auto& values) {
            uint32_t n = 0;
            const std::remove_cvref_t<decltype(values[0])>* got = nullptr;
            ASSERT_TRUE(TIFFGetField(t, PrivateTag(type), &n, &got)) << type;
            ASSERT_EQ(n, std::size(values)) << type;
            for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(got[i], values[i]) << type << " element " << i;
        };
        expect(ttSHORT, shorts);
        expect(ttLONG, longs);
        expect(ttRATIONAL, rationals);
        expect(ttSSHORT, sshorts);
        expect(ttSRATIONAL, srationals);
        expect(ttFLOAT, floats);
        expect(ttDOUBLE, doubles);
        expect(ttUNDEFINED, undef);
        char* text = nullptr;
        uint32_t n = 0;
        ASSERT_TRUE(TIFFGetField(t, PrivateTag(ttASCII), &n, &text));
        EXPECT_STREQ(text, "scanner 7");
        uint64_t* none = nullptr;
        // The LONG8 tag must be absent from the rewritten file in every mode, including BigTIFF.
        EXPECT_FALSE(TIFFGetField(t, PrivateTag(ttLONG8), &n, &none));
        TIFFClose(t);
    }
}

TEST(TiffRawTags, EntriesOfUnknownIfdOr64BitTypesAndPointersIntoTheFileAreDropped) {
    // Image directory and EXIF sub-directory built by hand.
    TByteBuilder b(true);
    b.Raw("II").U16(42).U32(8);
    // eight = 8 + 2 + 12 * 13 + 4 = 170: header, entry count, thirteen entries, and next-directory
    // offset. The LONG8's value sits at 170, and the EXIF sub-directory at 178, just after it.
    const uint32_t eight = 8 + 2 + 12 * 13 + 4;  // where out-of-line data starts
    b.U16(13);
    b.Entry32(273, ttLONG, 1, 8);             // StripOffsets
    b.Entry32(288, ttLONG, 1, 8);             // FreeOffsets
    b.Entry32(330, ttLONG, 1, 8);             // SubIFDs
    b.Entry32(513, ttLONG, 1, 8);             // JPEGInterchangeFormat
    b.Entry32(519, ttLONG, 1, 8);             // JPEGQTables
    b.Entry32(34665, ttLONG, 1, eight + 8);   // EXIF
    b.EntryShort(40000, 7);                   // carried
    // Of two entries with one tag, only the first is kept, so 40000 carries 7.
    b.EntryShort(40000, 9);                   // a duplicate: the first counts
    b.Entry32(40001, 14, 4, 0);               // a type without a name
    b.Entry32(40002, ttIFD, 1, 8);
    b.Entry32(40003, ttLONG8, 1, eight);
    b.Entry32(40004, 99, 1, 0);
    b.Entry32(40005, ttSHORT, 0, 0);          // no values
    // The next-directory offset 0 ends the chain. The bytes written after it start at eight.
    b.U32(0);
    b.U64(5);                                 // the LONG8's value
    // The EXIF sub-directory has two entries and holds "abc" inline in the four value bytes.
    b.U16(2).Entry32(40965, ttLONG, 1, 8).Entry32(42036, ttASCII, 4, 0x00636261 /* "abc" */).U32(0);
    TIEMemoryStream s(reinterpret_cast<const uint8_t*>(b.bytes.data()), static_cast<int64_t>(b.bytes.size()));
    TIETIFFIFDReader ifd0;
    ifd0.stream = &s;
    int count = 0;
    ASSERT_TRUE(ifd0.ReadIFD(0, 8, count));
    TIOParamsVals params;
    ReadExifDirectories(ifd0, params);
    ReadImageDirectoryRawTags(ifd0, params);
    ASSERT_EQ(params.meta.rawTags.ifd0.size(), 1u);
    // The carried SHORT is kept as two little-endian bytes.
    EXPECT_EQ(params.meta.rawTags.ifd0[0], (TIORawTag{40000, ttSHORT, 1, {7, 0}}));
    ASSERT_EQ(params.meta.rawTags.exif.size(), 1u) << "the interoperability pointer is not carried";
    EXPECT_EQ(params.meta.rawTags.exif[0], (TIORawTag{42036, ttASCII, 4, {'a', 'b', 'c', 0}}));

    // Written back, an entry the writer already holds is not repeated.
    TIEMemoryStream out;
    out.Write("II*\0\0\0\0\0", 8);
    TIETIFFIFDWriter w;
    // The writer already holds 40000, so AddRawTags adds nothing and the entry keeps the writer's
    // value 1.
    w.AddShort(40000, 1);
    AddRawTags(w, out, params.meta.rawTags.ifd0);
    ASSERT_EQ(w.EntryCount(), 1);
    EXPECT_EQ(w.EntryAt(0).value, 1u);
}

TEST(TiffRawTags, EntriesSharingOneSpanAreCarriedOnlyAsFarAsTheFileHoldsData) {
    // Two thousand private entries, each pointing at the same 4000 bytes: a
    // 28 KB file that would otherwise be carried as 8 MB of copies (at most
    // 65535 entries of a file's size each, in a real attack).
    constexpr int kEntries = 2000;
    constexpr uint32_t kSpan = 4000;
    TByteBuilder b(true);
    b.Raw("II").U16(42).U32(8);
    // The data starts at 8 + 2 + 24000 + 4 = 24014, making a 28014-byte file. Keeping the total
    // within the file size allows at most seven whole 4000-byte copies.
    const uint32_t data = 8 + 2 + 12 * kEntries + 4;
    b.U16(kEntries);
    for (int k = 0; k < kEntries; ++k) b.Entry32(static_cast<uint16_t>(40000 + k), ttBYTE, kSpan, data);
    b.U32(0);
    // One shared run of 4000 bytes that every entry points at.
    b.Raw(std::string(kSpan, '\x5a'));
    TIEMemoryStream s(reinterpret_cast<const uint8_t*>(b.bytes.data()), static_cast<int64_t>(b.bytes.size()));
    TIETIFFIFDReader r;
    r.stream = &s;
    int count = 0;
    ASSERT_TRUE(r.ReadIFD(0, 8, count));
    const TIORawTagList list = ReadRawTags(r, TIOExifDirectory::ifd0);
    size_t carried = 0;
    for (const TIORawTag& e : list) carried += e.data.size();
    EXPECT_LE(carried, b.bytes.size());
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].tag, 40000);
    EXPECT_EQ(list[0].data, std::vector<uint8_t>(kSpan, 0x5a)) << "the first entries keep their values";
}

TEST(TiffRawTags, BigEndianValuesAreStoredLittleEndianByTheirType) {
    TByteBuilder b(false);
    b.Raw("MM").U16(42).U32(8);
    // 8 + 2 + 36 + 4 = 50, where the rational's two LONGs begin, followed by the double at 58.
    const uint32_t data = 8 + 2 + 12 * 3 + 4;
    b.U16(3);
    b.Entry32(40010, ttSHORT, 2, 0x01020304);  // inline: 0x0102, 0x0304
    b.Entry32(40011, ttRATIONAL, 1, data);
    b.Entry32(40012, ttDOUBLE, 1, data + 8);
    b.U32(0);
    b.U32(3).U32(4);
    b.U64(std::bit_cast<uint64_t>(0.1));
    TIEMemoryStream s(reinterpret_cast<const uint8_t*>(b.bytes.data()), static_cast<int64_t>(b.bytes.size()));
    TIETIFFIFDReader r;
    // The header is not parsed here, so the byte order is set on the reader directly.
    r.littleEndian = false;
    r.stream = &s;
    int count = 0;
    ASSERT_TRUE(r.ReadIFD(0, 8, count));
    const TIORawTagList list = ReadRawTags(r, TIOExifDirectory::ifd0);
    ASSERT_EQ(list.size(), 3u);
    // Inline big-endian bytes 01 02 03 04 read as SHORTs 0x0102 and 0x0304, then stored
    // little-endian as 02 01 04 03.
    EXPECT_EQ(list[0].data, (std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03}));
    // The rational 3/4 is kept as two little-endian LONGs.
    EXPECT_EQ(list[1].data, (std::vector<uint8_t>{3, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(Doubles(list[2]), std::vector<double>{0.1});
}

TEST(TiffRawTags, GeoTiffRasterPositionsFollowTheBorder) {
    TIOParamsVals params;
    // Two tiepoints; a transformation with rotation terms, so that both
    // matrix terms of each row count.
    params.meta.rawTags.ifd0 = {
        DoubleTag(33922, {0, 0, 0, 500000, 4000000, 0, 10, 20, 0, 500100, 3999800, 0}),
        DoubleTag(34264, {2, 0.5, 0, 1000, 0.25, -3, 0, 2000, 0, 0, 0, 0, 0, 0, 0, 1}),
        DoubleTag(33550, {10, 10, 0}),
    };
    ShiftGeoTIFFRaster(params, 7, 5);
    EXPECT_EQ(Doubles(params.meta.rawTags.ifd0[0]),
              (std::vector<double>{7, 5, 0, 500000, 4000000, 0, 17, 25, 0, 500100, 3999800, 0}));
    const std::vector<double> m = Doubles(params.meta.rawTags.ifd0[1]);
    // The translation terms absorb the shift through the matrix. For example, m[3] = 1000 - 2*7 -
    // 0.5*5 = 983.5, and m[7] = 2000 - 1.75 + 15 = 2013.25.
    EXPECT_DOUBLE_EQ(m[3], 1000 - 2 * 7 - 0.5 * 5);
    EXPECT_DOUBLE_EQ(m[7], 2000 - 0.25 * 7 + 3 * 5);
    // Old pixel (I, J) = (1, 2) now at (8, 7) lands on the same map point.
    EXPECT_DOUBLE_EQ(m[0] * 8 + m[1] * 7 + m[3], 2 * 1 + 0.5 * 2 + 1000);
    EXPECT_DOUBLE_EQ(m[4] * 8 + m[5] * 7 + m[7], 0.25 * 1 - 3 * 2 + 2000);
    EXPECT_EQ(Doubles(params.meta.rawTags.ifd0[2]), (std::vector<double>{10, 10, 0})) << "the scale stays";
}

TEST(TiffRawTags, ARebuiltJpegExifBlockKeepsLensModelAndSerialNumber) {
    TempDir dir;
    const auto source = dir / "photo.jpg", rebuilt = dir / "rebuilt.jpg";
    Shell("convert -size 8x8 xc:gray " + Quote(source));
    Shell("exiftool -q -overwrite_original -Make=Acme -Artist=Ann -HostComputer=Box " + std::string(kExif) + " " +
        kGps + " " + Quote(source));
    const std::string jpeg = ReadFileBytes(source);
    // The first APP1 segment that holds an EXIF block.
    size_t at = 2, length = 0;
    // Walks marker segments from offset 2, just past SOI. Each big-endian length counts its own
    // two bytes, so an APP0 of length 16 at offset 2 moves at to 20.
    while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
        length = (static_cast<uint8_t>(jpeg[at + 2]) << 8) | static_cast<uint8_t>(jpeg[at + 3]);
        if (static_cast<uint8_t>(jpeg[at + 1]) == 0xE1 && jpeg.compare(at + 4, 6, std::string("Exif\0\0", 6)) == 0)
            break;
        at += 2 + length;
    }
    ASSERT_LT(at + 4, jpeg.size());
    // The payload runs from after the length field to the segment's end and starts with
    // "Exif\0\0".
    std::vector<uint8_t> payload(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                 jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    TIOParamsVals params;
    ASSERT_TRUE(ReadExifBlock(payload.data(), static_cast<int>(payload.size()), params));
    ASSERT_NE(Find(params.meta.rawTags.exif, 0xA434), nullptr) << "LensModel";

    // Unchanged, the block goes back byte for byte.
    std::vector<uint8_t> kept = payload;
    // An unchanged record lets the block be kept as is, and the bytes must come back identical.
    EXPECT_TRUE(KeepExifBlock(kept, params));
    EXPECT_EQ(kept, payload);

    TIOParamsVals copy;
    copy.Assign(params);
    copy.SetExifField(&TIOExifParams::exifArtist, std::string("Bea"));
    std::vector<uint8_t> changed = payload;
    ASSERT_FALSE(KeepExifBlock(changed, copy)) << "a changed field needs a rebuilt block";
    const std::vector<uint8_t> block = BuildExifBlock(copy, true);
    // The segment is rebuilt with the marker bytes kept and a new big-endian length of block size
    // + 2. Everything after the old segment is then appended.
    std::string out = jpeg.substr(0, at + 2);
    out.push_back(static_cast<char>((block.size() + 2) >> 8));
    out.push_back(static_cast<char>((block.size() + 2) & 0xFF));
    out.append(block.begin(), block.end());
    out.append(jpeg.substr(at + 2 + length));
    WriteFileBytes(rebuilt, out);

    // The only difference exiftool may report is the changed Artist.
    EXPECT_EQ(MetaDiff(source, rebuilt), std::vector<std::string>{"changed  IFD0:Artist: 'Ann' -> 'Bea'"});
}
