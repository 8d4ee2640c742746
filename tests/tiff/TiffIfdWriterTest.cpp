// The directory writer: what each adder puts in the entry and the stream,
// fractions by continued fractions, sorted entries on even offsets, short
// writes, and relocation; files it writes are judged by libtiff and exiftool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <bit>
#include <cstring>
#include <tiffio.h>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "codecs/tiff/TIETIFFIFDWriter.h"
#include "codecs/tiff/TIFFRelocate.h"
#include "imageio/TIEMemoryStream.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/LibtiffOracle.h"
#include "tests/tiff/TiffTestSupport.h"

using namespace quillet::test;

namespace {

// Copies the whole content of the stream, whatever its current position.
std::string Bytes(TIEMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), s.Size()); }

void SaveStream(TIEMemoryStream& s, const std::filesystem::path& p) { WriteFileBytes(p, Bytes(s)); }

// The classic header "II", 42, IFD offset, written over the first 8 bytes.
void PatchHeader(TIEMemoryStream& s, uint32_t ifd) {
    // Builds the 8 header bytes, then overwrites the start of the stream. The position is saved
    // and restored so that later writes still go to the end.
    TByteBuilder h(true);
    h.Raw("II").U16(42).U32(ifd);
    const int64_t end = s.Position();
    s.SetPosition(0);
    s.Write(h.bytes.data(), 8);
    s.SetPosition(end);
}

// Reader over a file we wrote, at its first IFD or at a given one.
TIETIFFIFDReader ReadBack(TStream& s, uint64_t at) {
    // The stream is set before ReadIFD. The result of ReadIFD isn't checked, so a failed read
    // shows up later as missing entries in the assertions.
    TIETIFFIFDReader r;
    r.stream = &s;
    int count = 0;
    r.ReadIFD(0, at, count);
    return r;
}

// Collects libtiff warnings and errors so the test can count them after closing the file.
std::vector<std::string> gLibtiffMessages;
void Collect(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    // Messages are cut to 511 characters. A null module becomes an empty prefix.
    vsnprintf(buf, sizeof buf, fmt, ap);
    gLibtiffMessages.push_back(std::string(module ? module : "") + ": " + buf);
}

}  // namespace

TEST(TiffIfdWriter, StringsGoInlineUpToFourCharactersAndOutOfLineWithTheirZero) {
    TIEMemoryStream s;
    s.Write("x", 1);  // an odd position: out-of-line data must still start even
    TIETIFFIFDWriter w;
    // Four characters fill the value field exactly, so no terminator is stored and the count is 4.
    w.AddString(s, 305, "abcd");
    // "abcde" plus its zero is 6 bytes, too many for the value field. The stream is at the odd
    // position 1, so one pad byte comes first and the data starts at 2.
    w.AddString(s, 306, "abcde");
    // An empty string adds no entry; this is why seven calls give five entries.
    w.AddString(s, 307, "");
    w.AddShortString(308, "GPSMEASURE");  // never claims more than the field holds
    w.AddUtf16String(s, 40091, u"A");
    w.AddUtf16String(s, 40092, u"AB");
    w.AddUtf16String(s, 40093, u"");
    ASSERT_EQ(w.EntryCount(), 5);
    const auto& abcd = w.EntryAt(0);
    EXPECT_EQ(abcd.type, ttASCII);
    EXPECT_EQ(abcd.count, 4u);
    EXPECT_EQ(abcd.value, 0x64636261u);  // "abcd" in the value field, no terminator
    const auto& abcde = w.EntryAt(1);
    EXPECT_EQ(abcde.type, ttASCII);
    EXPECT_EQ(abcde.count, 6u);
    EXPECT_EQ(abcde.value, 2u);
    const auto& measure = w.EntryAt(2);
    EXPECT_EQ(measure.count, 4u);
    // Only the first four bytes are kept inline, and nothing goes to the stream.
    EXPECT_EQ(measure.value, 0x4D535047u);  // "GPSM"
    const auto& a = w.EntryAt(3);
    EXPECT_EQ(a.type, ttBYTE);
    EXPECT_EQ(a.count, 4u);
    // Type BYTE: 'A' as UTF-16LE is 2 bytes, plus a 2-byte zero terminator, for 4 bytes inline.
    EXPECT_EQ(a.value, 0x41u);  // 'A', 0 and the terminator, inline
    const auto& ab = w.EntryAt(4);
    EXPECT_EQ(ab.count, 6u);
    // u"AB" is 4 bytes plus the 2-byte terminator, so 6 bytes out of line. "abcde\0" took
    // positions 2 to 7, so the data lands at 8.
    EXPECT_EQ(ab.value, 8u);
    // Expected stream: "x", the pad byte, "abcde\0", then A,0,B,0,0,0.
    EXPECT_EQ(Bytes(s), std::string("x\0abcde\0A\0B\0\0\0", 14));
}

TEST(TiffIfdWriter, RealsBecomeFractionsByContinuedFractions) {
    struct Case {
        double x;
        int32_t num;
        uint32_t den;
    } cases[] = {
        {300.0, 300, 1},
        {0.5, 1, 2},
        {-0.75, -3, 4},
        {0.1, 1, 10},
        {1.0 / 3, 1, 3},
        {72.5, 145, 2},
        {0.3127, 3127, 10000},
        {M_PI, 103993, 33102},        // 355/113 is 2.7e-7 off, beyond the tolerance
        {M_SQRT2, 19601, 13860},      // 8119/5741 is 1.1e-8 off
        {M_E, 49171, 18089},          // 25946/9545 is 5.5e-9 off
        {0.0, 0, 1},
        {1e-12, 0, 1},                // the next denominator would not fit 31 bits
        {1e-20, 1, 999999999},
        {-1e-20, -1, 999999999},
        {5e9, 2147483647, 1},         // saturates instead of wrapping
        {-1e30, -2147483647, 1},
        {std::nan(""), 0, 1},
    };
    // Each case checks numerator and denominator exactly; the failure message prints the input.
    for (const Case& c : cases) {
        const TIERational r = IERealToRational(c.x);
        EXPECT_EQ(r.numerator, c.num) << c.x;
        EXPECT_EQ(r.denominator, c.den) << c.x;
    }
    // In the stream: numerator then denominator, little-endian.
    TIEMemoryStream s;
    TIETIFFIFDWriter w;
    // With a filter, only tags it lists are added; passing no filter adds any tag.
    const TIETagFilter present = {282};
    w.AddRational(s, 282, 300.0, &present);
    w.AddRational(s, 283, 0.5, &present);  // filtered out
    // This becomes entry 1, since 283 wrote neither an entry nor stream bytes.
    w.AddRational(s, 284, 0.5);
    w.AddRational(s, 37380, -0.7);         // a negative value needs the signed type
    w.AddRational(s, 37381, 2.5, nullptr, ttSRATIONAL);
    ASSERT_EQ(w.EntryCount(), 4);
    EXPECT_EQ(w.EntryAt(0).type, ttRATIONAL);
    EXPECT_EQ(w.EntryAt(1).type, ttRATIONAL);
    EXPECT_EQ(w.EntryAt(2).type, ttSRATIONAL);
    EXPECT_EQ(w.EntryAt(3).type, ttSRATIONAL);
    TByteBuilder expected(true);
    // The expected stream holds 300/1, 1/2, -7/10 and 5/2, each as two little-endian words. The
    // numerator of -0.7 is stored as the bit pattern of -7.
    expected.U32(300).U32(1).U32(1).U32(2).U32(static_cast<uint32_t>(-7)).U32(10).U32(5).U32(2);
    EXPECT_EQ(Bytes(s), expected.bytes);
}

TEST(TiffIfdWriter, EntriesComeOutSortedWithEveryValueOnAnEvenOffset) {
    TIEMemoryStream s;
    // The stream starts at an odd position, so each out-of-line value needs a pad byte before it.
    s.Write("odd", 3);
    TIETIFFIFDWriter w;
    const uint8_t five[] = {1, 2, 3, 4, 5};
    const uint8_t four[] = {9, 8, 7, 6};
    const uint16_t shorts[] = {1, 2, 3};
    const uint32_t longs[] = {70000, 2, 3};
    const uint32_t one[] = {77};
    const double rats[] = {10, 30.5, 0};
    // Tags are added in descending order, so the ascending order on read-back must come from
    // WriteIFD.
    w.AddByteArray(s, 700, five, ttUNDEFINED);
    w.AddString(s, 600, "seven c");
    w.AddShortArray(s, 500, shorts);
    w.AddByteArray(s, 450, four);  // fits the value field
    w.AddLongArray(s, 400, longs);
    w.AddLongArray(s, 350, one);   // fits the value field
    w.AddRationalArray(s, 300, rats);
    w.AddShort(200, 5);
    w.AddLong(100, 1);
    const int64_t ifd = w.WriteIFD(s, 0);
    // The directory offset itself must be even, like every value offset.
    EXPECT_EQ(ifd % 2, 0);
    TIETIFFIFDReader r = ReadBack(s, static_cast<uint64_t>(ifd));
    ASSERT_EQ(r.EntryCount(), 9);
    // Tags must be strictly ascending, and every value stored outside the entry must start on an
    // even offset.
    for (int k = 0; k < r.EntryCount(); ++k) {
        if (k > 0) {
            EXPECT_LT(r.EntryAt(k - 1).tag, r.EntryAt(k).tag);
        }
        if (!r.IsInline(k)) {
            EXPECT_EQ(r.EntryAt(k).offset % 2, 0u) << r.EntryAt(k).tag;
        }
    }
    EXPECT_EQ(r.GetBytes(700), std::vector<uint8_t>(five, five + 5));
    EXPECT_EQ(r.GetString(600, true), "seven c");
    EXPECT_EQ(r.GetIntegerArray(500), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_TRUE(r.IsInline(r.FindTag(450)));
    EXPECT_EQ(r.GetBytes(450), std::vector<uint8_t>(four, four + 4));
    EXPECT_EQ(r.GetIntegerArray(400), (std::vector<int64_t>{70000, 2, 3}));
    EXPECT_TRUE(r.IsInline(r.FindTag(350)));
    EXPECT_EQ(r.GetInteger(350, 0), 77);
    // 10 degrees 30.5 minutes as the writer's rationals.
    EXPECT_EQ(r.GetElement(r.FindTag(300), 0), 10u | (1ull << 32));
    EXPECT_EQ(r.GetElement(r.FindTag(300), 1), 61u | (2ull << 32));
    EXPECT_EQ(r.GetElement(r.FindTag(300), 2), 0u | (1ull << 32));
    EXPECT_EQ(r.GetInteger(200, 0), 5);
}

TEST(TiffIfdWriter, ShortWritesSetTheAbortFlagAndTheWriterGoesOn) {
    TMemorySink sink;
    // The sink takes 5 bytes and then refuses the rest.
    sink.limit = 5;
    bool aborting = false;
    TIETIFFIFDWriter w(&aborting);
    w.AddString(sink, 270, "abc");  // inline: nothing written
    EXPECT_FALSE(aborting);
    // "a longer text" and its zero are 14 bytes, more than the sink takes. The flag is set, yet
    // the entry is still added, so the count is 2.
    w.AddString(sink, 271, "a longer text");
    EXPECT_TRUE(aborting);
    EXPECT_EQ(w.EntryCount(), 2);
    bool alignAbort = false;
    AlignEven(sink, &alignAbort);  // position 5, nothing more fits
    EXPECT_TRUE(alignAbort);
}

TEST(TiffIfdWriter, LibtiffReadsAFileWrittenWithEveryType) {
    RegisterPrivateTags();
    TempDir dir;
    TIEMemoryStream s;
    s.Write(std::string(8, '\0').data(), 8);  // the header, written last
    const uint8_t pixels[] = {10, 20, 30, 40, 50};
    // The pixels go at offset 8, which the strip-offset entry points to: one row of width 5 at 8
    // bits.
    s.Write(pixels, 5);
    TIETIFFIFDWriter w;
    w.AddShort(TTIFFTag::imageWidth, 5);
    w.AddLong(TTIFFTag::imageLength, 1);
    w.AddShort(TTIFFTag::bitsPerSample, 8);
    w.AddShort(TTIFFTag::compression, 1);
    w.AddShort(TTIFFTag::photometricInterpretation, 1);
    const uint32_t strip[] = {8}, stripBytes[] = {5};
    w.AddLongArray(s, TTIFFTag::stripOffsets, strip);
    w.AddLongArray(s, TTIFFTag::stripByteCounts, stripBytes);
    w.AddShort(TTIFFTag::rowsPerStrip, 1);
    w.AddRational(s, TTIFFTag::xResolution, 300);
    // 72.5 becomes 145/2.
    w.AddRational(s, TTIFFTag::yResolution, 72.5);
    w.AddShort(TTIFFTag::resolutionUnit, 2);
    w.AddString(s, TTIFFTag::imageDescription, "written by the directory writer");
    // "Cam" fits inline and is stored without a terminator; this is the source of the single
    // libtiff warning checked at the end.
    w.AddString(s, TTIFFTag::make, "Cam");
    const uint16_t page[] = {0, 1};
    w.AddShortArray(s, TTIFFTag::pageNumber, page);
    const uint8_t bytes6[] = {1, 2, 3, 200, 254, 255};
    w.AddByteArray(s, PrivateTag(ttBYTE), bytes6);
    const uint16_t shorts[] = {1, 40000, 65535};
    w.AddShortArray(s, PrivateTag(ttSHORT), shorts);
    const uint32_t longs[] = {1, 3000000000u, 70000};
    w.AddLongArray(s, PrivateTag(ttLONG), longs);
    const double rats[] = {0.5, 300, 1.0 / 3};
    w.AddRationalArray(s, PrivateTag(ttRATIONAL), rats);
    const double srats[] = {-0.75, 2.5};
    w.AddRationalArray(s, PrivateTag(ttSRATIONAL), srats, ttSRATIONAL);
    const uint8_t sbytes[] = {0xFF, 0x80, 0x7F};
    w.AddByteArray(s, PrivateTag(ttSBYTE), sbytes, ttSBYTE);
    const uint8_t undef[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    w.AddByteArray(s, PrivateTag(ttUNDEFINED), undef, ttUNDEFINED);
    // Types without an adder: the data written by hand, the entry added.
    auto addRaw = [&](uint16_t type, uint32_t count, const TByteBuilder& data) {
        AlignEven(s, nullptr);
        const uint32_t at = static_cast<uint32_t>(s.Position());
        s.Write(data.bytes.data(), static_cast<int64_t>(data.bytes.size()));
        w.AddEntry(PrivateTag(type), type, at, count);
    };
    TByteBuilder ss(true), sl(true), fl(true), db(true);
    ss.U16(0xFFFF).U16(0x8000).U16(1234);
    sl.U32(0xFFFFFFFF).U32(0x80000000).U32(123456);
    float f[] = {1.5f, -2.25f};
    // The float bits go through the builder as 32-bit words, so they take the file's byte order.
    for (float v : f) fl.U32(std::bit_cast<uint32_t>(v));
    db.U64(std::bit_cast<uint64_t>(3.141592653589793)).U64(std::bit_cast<uint64_t>(-1e300));
    addRaw(ttSSHORT, 3, ss);
    addRaw(ttSLONG, 3, sl);
    addRaw(ttFLOAT, 2, fl);
    addRaw(ttDOUBLE, 2, db);
    // The directory is written after all its data, so its offset is known only now. This is why
    // the header is patched afterwards.
    const int64_t ifd = w.WriteIFD(s, 0);
    PatchHeader(s, static_cast<uint32_t>(ifd));
    const auto path = dir / "ours.tif";
    SaveStream(s, path);

    gLibtiffMessages.clear();
    // The old handlers are kept and restored once the file is closed, so later tests get libtiff's
    // own reporting.
    TIFFErrorHandler oldWarn = TIFFSetWarningHandler(Collect);
    TIFFErrorHandler oldErr = TIFFSetErrorHandler(Collect);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t width = 0, length = 0;
    float xres = 0, yres = 0;
    char *desc = nullptr, *make = nullptr;
    // Set to 9 so that a read which doesn't fill them is noticed.
    uint16_t p0 = 9, p1 = 9;
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &desc));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_MAKE, &make));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_PAGENUMBER, &p0, &p1));
    EXPECT_EQ(width, 5u);
    EXPECT_EQ(length, 1u);
    EXPECT_FLOAT_EQ(xres, 300);
    EXPECT_FLOAT_EQ(yres, 72.5);
    EXPECT_STREQ(desc, "written by the directory writer");
    EXPECT_STREQ(make, "Cam");
    EXPECT_EQ(p0, 0);
    EXPECT_EQ(p1, 1);
    uint8_t row[5] = {};
    // TIFFReadScanline returns 1 on success. Row 0 must equal the five pixel bytes.
    EXPECT_EQ(TIFFReadScanline(t, row, 0, 0), 1);
    EXPECT_EQ(std::memcmp(row, pixels, 5), 0);
    // Private tags, each as the counted array libtiff gives back.
    auto get = [&](uint16_t type, uint32_t& n) -> void* {
        void* data = nullptr;
        n = 0;
        EXPECT_TRUE(TIFFGetField(t, PrivateTag(type), &n, &data)) << type;
        return data;
    };
    uint32_t n = 0;
    auto* b = static_cast<uint8_t*>(get(ttBYTE, n));
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), std::vector<uint8_t>(bytes6, bytes6 + 6));
    auto* sh = static_cast<uint16_t*>(get(ttSHORT, n));
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(sh[1], 40000);
    auto* lo = static_cast<uint32_t*>(get(ttLONG, n));
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(lo[1], 3000000000u);
    // libtiff gives these rational arrays back as floats, so 1/3 is compared as a float.
    auto* ra = static_cast<float*>(get(ttRATIONAL, n));
    ASSERT_EQ(n, 3u);
    EXPECT_FLOAT_EQ(ra[0], 0.5f);
    EXPECT_FLOAT_EQ(ra[1], 300.0f);
    EXPECT_FLOAT_EQ(ra[2], 1.0f / 3);
    auto* sr = static_cast<float*>(get(ttSRATIONAL, n));
    ASSERT_EQ(n, 2u);
    EXPECT_FLOAT_EQ(sr[0], -0.75f);
    EXPECT_FLOAT_EQ(sr[1], 2.5f);
    auto* sb = static_cast<int8_t*>(get(ttSBYTE, n));
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(sb[0], -1);
    EXPECT_EQ(sb[1], -128);
    auto* ud = static_cast<uint8_t*>(get(ttUNDEFINED, n));
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(ud[8], 8);
    auto* sS = static_cast<int16_t*>(get(ttSSHORT, n));
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(sS[1], -32768);
    auto* sL = static_cast<int32_t*>(get(ttSLONG, n));
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(sL[0], -1);
    auto* fL = static_cast<float*>(get(ttFLOAT, n));
    ASSERT_EQ(n, 2u);
    EXPECT_FLOAT_EQ(fL[1], -2.25f);
    auto* dB = static_cast<double*>(get(ttDOUBLE, n));
    ASSERT_EQ(n, 2u);
    EXPECT_DOUBLE_EQ(dB[0], 3.141592653589793);
    EXPECT_DOUBLE_EQ(dB[1], -1e300);
    TIFFClose(t);
    TIFFSetWarningHandler(oldWarn);
    TIFFSetErrorHandler(oldErr);
    // A short string has no terminator in its value field; libtiff says so
    // and reads it all the same. Nothing else may draw a word from it.
    ASSERT_EQ(gLibtiffMessages.size(), 1u);
    EXPECT_NE(gLibtiffMessages[0].find("\"Make\" does not end in null byte"), std::string::npos)
        << gLibtiffMessages[0];
}
