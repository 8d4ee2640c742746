// The TIFF header and the directory reader: the layouts and byte orders
// libtiff writes, read back with the values libtiff was given, and the
// broken and hostile structures a file can hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tiffio.h>

#include "codecs/tiff/TIETIFFIFDReader.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIEWideFileStream.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/TiffTestSupport.h"

using namespace quillet::test;

namespace {

// Result of one header parse: whether ReadTIFFHeader accepted the bytes, and the header it filled.
// The header fields are only meaningful when ok is true.
struct TParsed {
    bool ok = false;
    TIETIFFHeaderInfo header;
};

// Wraps the bytes in a memory stream and moves to at before parsing, so a header can be read from
// the middle of a stream. No preparsed header is passed, so the byte-order mark is read from the
// stream itself.
TParsed ParseHeader(const std::string& bytes, size_t at = 0) {
    TIEMemoryStream ms(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(static_cast<int64_t>(at));
    TParsed p;
    p.ok = ReadTIFFHeader(ms, nullptr, p.header);
    return p;
}

// A classic header with the given mark and version, first IFD at 8.
std::string ClassicHeader(bool le, uint16_t version, uint32_t first = 8) {
    // Eight bytes: the mark, the version and a 32-bit first offset, all in the order the mark
    // names. The version is left free so readers of other versions can be tested.
    TByteBuilder b(le);
    b.Raw(le ? "II" : "MM").U16(version).U32(first);
    return b.bytes;
}

// Sixteen bytes: mark, version 43, offset size, reserved word and a 64-bit first offset. The
// default first offset of 16 points just past the header.
std::string BigHeader(bool le, uint16_t offsetSize, uint16_t reserved, uint64_t first = 16) {
    TByteBuilder b(le);
    b.Raw(le ? "II" : "MM").U16(43).U16(offsetSize).U16(reserved).U64(first);
    return b.bytes;
}

// One classic IFD at the builder's end: entries given as (tag, value) SHORTs.
void AppendIFD(TByteBuilder& b, std::initializer_list<std::pair<uint16_t, uint16_t>> shorts, uint32_t next) {
    // Writes a 2-byte entry count, 12 bytes per entry and a 4-byte next offset. Two entries
    // starting at 8 therefore end at 8 + 2 + 24 + 4 = 38.
    b.U16(static_cast<uint16_t>(shorts.size()));
    for (auto [tag, v] : shorts) b.EntryShort(tag, v);
    b.U32(next);
}

// Only the stream and byte order are set; the other reader fields keep their defaults. Tests that
// need the BigTIFF layout set bigTiff and inlineSize themselves, as the entry-count test does.
TIETIFFIFDReader ReaderOver(TStream& s, bool le) {
    TIETIFFIFDReader r;
    r.stream = &s;
    r.littleEndian = le;
    return r;
}

}  // namespace

TEST(TiffHeader, AcceptsClassicAndBigTiffAndRejectsMalformedHeaders) {
    // An 8-byte classic header plus these 64 bytes makes a 72-byte stream. An offset of 72 then
    // points exactly at the end, which the "first IFD at the end" case expects to be refused.
    const std::string room(64, '\0');  // something for the first offset to point into
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        bool le, big;
        uint64_t first;
    } cases[] = {
        {"classic II", ClassicHeader(true, 42) + room, true, true, false, 8},
        {"classic MM", ClassicHeader(false, 42) + room, true, false, false, 8},
        {"version 7 read as classic", ClassicHeader(true, 7) + room, true, true, false, 8},
        {"version 0xFFFF read as classic", ClassicHeader(false, 0xFFFF) + room, true, false, false, 8},
        {"BigTIFF II", BigHeader(true, 8, 0) + room, true, true, true, 16},
        {"BigTIFF MM", BigHeader(false, 8, 0) + room, true, false, true, 16},
        {"BigTIFF offset size 4", BigHeader(true, 4, 0) + room, false, true, true, 0},
        {"BigTIFF offset size 16", BigHeader(false, 16, 0) + room, false, false, true, 0},
        {"BigTIFF reserved 1", BigHeader(true, 8, 1) + room, false, true, true, 0},
        {"BigTIFF cut short", BigHeader(true, 8, 0).substr(0, 12), false, true, true, 0},
        {"unknown mark", "IM" + ClassicHeader(true, 42).substr(2) + room, false, true, false, 0},
        {"first IFD at 0", ClassicHeader(true, 42, 0) + room, false, true, false, 0},
        {"first IFD at the end", ClassicHeader(true, 42, 72) + room, false, true, false, 0},
        {"first IFD far beyond", ClassicHeader(false, 42, 0xFFFFFFF0) + room, false, false, false, 0},
        {"BigTIFF first IFD beyond 4 GB", BigHeader(true, 8, 0, 1ull << 40) + room, false, true, true, 0},
        {"classic cut short", ClassicHeader(true, 42).substr(0, 6), false, true, false, 0},
        {"empty", "", false, true, false, 0},
    };
    // Each case is parsed from offset 0 of its own bytes.
    for (const Case& c : cases) {
        const TParsed p = ParseHeader(c.bytes);
        EXPECT_EQ(p.ok, c.ok) << c.name;
        // A rejected header's fields are not checked, so the le, big and first values of failing
        // cases are placeholders.
        if (!c.ok) continue;
        EXPECT_EQ(p.header.littleEndian, c.le) << c.name;
        EXPECT_EQ(p.header.bigTiff, c.big) << c.name;
        // The size of a value stored inside an entry: 4 bytes in classic files, 8 in BigTIFF.
        EXPECT_EQ(p.header.inlineSize, c.big ? 8 : 4) << c.name;
        EXPECT_EQ(p.header.firstIFD, c.first) << c.name;
    }
}

// Offsets inside a TIFF structure count from its header, not from the start of the stream that
// holds it.
TEST(TiffHeader, OffsetsCountFromTheHeaderWhereverItLies) {
    // A TIFF structure 100 bytes into a stream, as inside another file.
    TByteBuilder t(false);
    // The header is big-endian, with its first offset at 8 counted from the header.
    t.Raw(ClassicHeader(false, 42));
    // A next offset of 38 is relative to the header. Read as an absolute stream position it would
    // land inside the 100 filler bytes.
    AppendIFD(t, {{256, 7}, {257, 9}}, 38);  // 8..38; the next one lies before base + 8
    // The second directory starts at 38 and ends the chain with a next offset of 0.
    AppendIFD(t, {{256, 3}}, 0);
    const std::string bytes = std::string(100, 'x') + t.bytes;
    // firstIFD stays 8, relative to the header at 100; it is not converted to the absolute
    // position 108.
    const TParsed p = ParseHeader(bytes, 100);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.header.firstIFD, 8u);
    TIEMemoryStream ms(bytes.data(), static_cast<int64_t>(bytes.size()));
    TIETIFFIFDReader r = ReaderOver(ms, false);
    // The reader adds baseOffset to every offset it follows. Without it, directory 0 would be read
    // from the filler bytes at stream position 8.
    r.baseOffset = 100;
    int count = 0;
    // ReadIFD loads the directory with the given index and reports in count how many directories
    // the chain holds.
    ASSERT_TRUE(r.ReadIFD(0, p.header.firstIFD, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(r.GetInteger(TTIFFTag::imageLength, 0), 9);
    // Index 1 follows the first directory's link and loads the one-entry directory at 38.
    ASSERT_TRUE(r.ReadIFD(1, p.header.firstIFD, count));
    EXPECT_EQ(r.GetInteger(TTIFFTag::imageWidth, 0), 3);
    // A first offset that fits the stream but not what follows the header.
    const std::string shortTail = std::string(100, 'x') + ClassicHeader(true, 42, 50) + std::string(30, '\0');
    EXPECT_FALSE(ParseHeader(shortTail, 100).ok);
    // A preparsed big-endian header: the offset's bytes as the file holds them.
    TIETIFFHeader pre;
    // A header already parsed elsewhere: the byte order is given, and the reader works only on the
    // offset.
    pre.byteOrder = IENum(TTIFFByteOrder::bigEndian);
    // This is the file's bytes 00 00 00 08 taken in the opposite order. For a big-endian mark the
    // reader reverses them and reports 8.
    pre.firstIFD = 0x08000000;
    // The stream holds the TIFF structure alone, with no filler before it.
    TIEMemoryStream inner(t.bytes.data(), static_cast<int64_t>(t.bytes.size()));
    TIETIFFHeaderInfo h;
    ASSERT_TRUE(ReadTIFFHeader(inner, &pre, h));
    EXPECT_FALSE(h.littleEndian);
    EXPECT_FALSE(h.bigTiff);
    EXPECT_EQ(h.firstIFD, 8u);
}

// Loops, links into the header or past the end, and a cut-off next offset all end the walk; only
// the last two mark the chain as damaged.
TEST(TiffIfdChain, EndsOnLoopsCutsAndStrayLinks) {
    struct Case {
        const char* name;
        // Loops back to 40 or to 8 stop the walk without being counted twice, so both still give
        // two directories.
        uint32_t secondNext;  // next offset of the second IFD (at 40)
        size_t cut;           // stream size; 0 keeps it all
        int expectedCount;
        bool damaged;  // the chain goes on where nothing can be read: pages may be lost
    } cases[] = {
        {"ends with 0", 0, 0, 2, false},
        {"points at itself", 40, 0, 2, false},
        {"points back at the first", 8, 0, 2, false},
        {"points into the header", 4, 0, 2, true},
        {"points past the end", 5000, 0, 2, true},
        {"no room for the next offset", 0, 40 + 2 + 12, 1, true},
    };
    for (const Case& c : cases) {
        TByteBuilder b(true);
        b.Raw(ClassicHeader(true, 42));
        // The first directory covers 8 to 38 and links to 40; the U16 below pads 38 up to 40.
        AppendIFD(b, {{256, 1}, {257, 2}}, 40);  // 8..38, pad to 40
        b.U16(0);
        // The second directory covers 40 to 58 (2 + 12 + 4 bytes).
        AppendIFD(b, {{256, 3}}, c.secondNext);  // 40..58
        // Padding to 80 puts a link of 5000 past the stream's end, while a link of 4 falls inside
        // the 8-byte header.
        b.PadTo(80);
        // A cut at 54 keeps the second directory's count and single entry but not its 4-byte next
        // offset.
        if (c.cut) b.bytes.resize(c.cut);
        TIEMemoryStream ms(b.bytes.data(), static_cast<int64_t>(b.bytes.size()));
        TIETIFFIFDReader r = ReaderOver(ms, true);
        // Starting at -1 shows whether ReadIFD wrote count at all.
        int count = -1;
        ASSERT_TRUE(r.ReadIFD(0, 8, count)) << c.name;
        EXPECT_EQ(count, c.expectedCount) << c.name;
        // Directory 0 is the one at 8, with length 2.
        EXPECT_EQ(r.GetInteger(TTIFFTag::imageLength, 0), 2) << c.name;
        // The walk runs to the end whatever index was asked for.
        ASSERT_TRUE(r.ReadIFD(1, 8, count)) << c.name;
        EXPECT_EQ(count, c.expectedCount) << c.name;
        EXPECT_EQ(r.GetInteger(TTIFFTag::imageWidth, 0), 3) << c.name;
        // There is no third directory, so reading index 2 fails.
        EXPECT_FALSE(r.ReadIFD(2, 8, count)) << c.name;
        // A failed read leaves no entries behind, not even those of the directory loaded just
        // before.
        EXPECT_EQ(r.EntryCount(), 0) << c.name;
        TIETIFFChain chain;
        // WalkChain collects each directory offset up to the given limit and sets damaged and
        // tooLong. A limit of 100 is never reached here.
        r.WalkChain(8, 100, chain);
        EXPECT_EQ(chain.offsets.size(), size_t(c.expectedCount)) << c.name;
        EXPECT_EQ(chain.damaged, c.damaged) << c.name;
        EXPECT_FALSE(chain.tooLong) << c.name;
        // A limit of 1 is exceeded in every case, because each chain links a second directory.
        r.WalkChain(8, 1, chain);
        EXPECT_TRUE(chain.tooLong) << c.name;  // a second directory is always linked
    }
}

// Inline data is read in the file's byte order, checked for both byte orders.
TEST(TiffIfdValues, InlineDataIsReadInTheFilesByteOrder) {
    for (bool le : {true, false}) {
        TByteBuilder b(le);
        b.Raw(ClassicHeader(le, 42));
        // Eight entries follow; the directory ends at 8 + 2 + 96 + 4 = 110.
        b.U16(8);
        b.EntryShort(256, 0x1234);                      // one SHORT in the first two bytes
        TByteBuilder two(le);
        two.U16(5).U16(0xABCD);
        // Two SHORTs take 4 bytes, filling a classic value field exactly.
        b.Entry(258, ttSHORT, 2, two.bytes);            // two SHORTs
        b.Entry(259, ttBYTE, 3, "\x01\x02\xFF");        // bytes keep their order
        b.Entry(270, ttASCII, 3, std::string("ab\0", 3));
        // 110 is the first byte after the directory. The three 8-byte rationals sit at 110, 118
        // and 126.
        const uint32_t ratAt = 8 + 2 + 8 * 12 + 4;
        b.Entry32(282, ttRATIONAL, 1, ratAt);           // 7/0: a zero denominator
        b.Entry32(283, ttSRATIONAL, 1, ratAt + 8);      // -3/4
        b.Entry32(284, ttRATIONAL, 1, ratAt + 16);      // 3000000000/2
        TByteBuilder ss(le);
        ss.U16(0xFFFE);
        b.Entry(285, ttSSHORT, 1, ss.bytes);            // -2
        // The next offset 0 ends the chain; the rational data follows it.
        b.U32(0);
        b.U32(7).U32(0);
        // -3 is stored as its 32-bit two's-complement pattern, read back as signed because the
        // entry is SRATIONAL.
        b.U32(static_cast<uint32_t>(-3)).U32(4);
        b.U32(3000000000u).U32(2);
        TIEMemoryStream ms(b.bytes.data(), static_cast<int64_t>(b.bytes.size()));
        TIETIFFIFDReader r = ReaderOver(ms, le);
        int count = 0;
        ASSERT_TRUE(r.ReadIFD(0, 8, count));
        const char* order = le ? "II" : "MM";
        EXPECT_EQ(r.GetInteger(256, 0), 0x1234) << order;
        EXPECT_EQ(r.GetIntegerArray(258), (std::vector<int64_t>{5, 0xABCD})) << order;
        EXPECT_EQ(r.GetIntegerArray(259), (std::vector<int64_t>{1, 2, 255})) << order;
        EXPECT_EQ(r.GetBytes(259), (std::vector<uint8_t>{1, 2, 255})) << order;
        // true drops the trailing NUL; false returns all count bytes as stored.
        EXPECT_EQ(r.GetString(270, true), "ab") << order;
        EXPECT_EQ(r.GetString(270, false), std::string("ab\0", 3)) << order;
        // With a zero denominator, the numerator 7 is returned rather than the default.
        EXPECT_DOUBLE_EQ(r.GetRational(282, 0, -1), 7.0) << order;
        EXPECT_DOUBLE_EQ(r.GetRational(283, 0, -1), -0.75) << order;
        EXPECT_DOUBLE_EQ(r.GetRational(284, 0, -1), 1500000000.0) << order;
        // GetRational also reads signed integer types, so the SSHORT 0xFFFE gives -2.
        EXPECT_DOUBLE_EQ(r.GetRational(285, 0, -1), -2.0) << order;
        EXPECT_DOUBLE_EQ(r.GetRational(256, 0, -1), 0x1234) << order;  // an integer reads as itself
        // The arguments are tag, index and default; an absent tag yields the default.
        EXPECT_DOUBLE_EQ(r.GetRational(999, 0, -1), -1) << order;
        // The arguments are tag, default and index. An index past the count yields 0, not the
        // default 42.
        EXPECT_EQ(r.GetInteger(256, 42, 1), 0) << order;  // past the count
        EXPECT_EQ(r.GetInteger(999, 42), 42) << order;
        // Two SHORTs fit in 4 bytes and stay inline; one 8-byte rational does not, so its entry
        // holds an offset.
        EXPECT_TRUE(r.IsInline(r.FindTag(258)));
        EXPECT_FALSE(r.IsInline(r.FindTag(282)));
        EXPECT_EQ(r.DataSize(r.FindTag(282)), 8u);
    }
}

// Counts, offsets and types that the file cannot back read as empty, zero or absent instead of
// allocating what the header claims.
TEST(TiffIfdValues, HostileEntriesReadAsAbsentOrZeroWithoutHugeAllocations) {
    TByteBuilder b(true);
    b.Raw(ClassicHeader(true, 42));
    // Nine entries end at 8 + 2 + 108 + 4 = 122. The rest of the 200-byte file is 0x11 padding.
    b.U16(9);
    b.Entry32(256, ttLONG, 0xFFFFFFFF, 20);       // four billion LONGs in a 200-byte file
    b.Entry32(257, ttASCII, 0x7FFFFFFF, 20);      // a string longer than the file
    b.Entry32(258, ttUNDEFINED, 0xFFFFFF, 20);
    b.Entry32(259, ttSHORT, 4, 0xFFFFFF00);       // data far past the end
    b.Entry32(260, ttUNDEFINED, 16, 190);         // data running off the end
    b.Entry32(261, 99, 3, 0x01020304);            // a type nobody knows
    b.Entry32(262, ttSHORT, 1, 7);
    b.Entry32(262, ttSHORT, 1, 8);                // a duplicate: the first one counts
    b.Entry32(263, ttRATIONAL, 3, 0xFFFFFFFC);
    b.U32(0);
    b.PadTo(200, '\x11');
    TIEMemoryStream ms(b.bytes.data(), static_cast<int64_t>(b.bytes.size()));
    TIETIFFIFDReader r = ReaderOver(ms, true);
    int count = 0;
    ASSERT_TRUE(r.ReadIFD(0, 8, count));
    // 0xFFFFFFFF LONGs would need 16 GiB, so the array comes back empty.
    EXPECT_TRUE(r.GetIntegerArray(256).empty());
    EXPECT_EQ(r.GetString(257, false), "");
    std::vector<uint8_t> block;
    EXPECT_FALSE(r.GetBlock(258, block));
    EXPECT_TRUE(r.GetBytes(258).empty());
    // Data past the end keeps its count of four but reads as zeros. Even index 2 gives 0, not the
    // default -1.
    EXPECT_EQ(r.GetInteger(259, -1, 2), 0);
    EXPECT_EQ(r.GetIntegerArray(259), (std::vector<int64_t>{0, 0, 0, 0}));
    // Sixteen bytes at 190 in a 200-byte file: bytes 0 to 9 come from the file, 10 to 15 are
    // zero-filled.
    std::vector<uint8_t> tail = r.GetBytes(260);
    ASSERT_EQ(tail.size(), 16u);
    // tail[9] is file byte 199, the last one, which holds padding.
    EXPECT_EQ(tail[9], 0x11);
    EXPECT_EQ(tail[10], 0);  // past the end of the stream
    // An unknown type has no element size, so its data size is 0. The tag is still present, so
    // GetInteger gives 0 rather than the default.
    EXPECT_EQ(r.DataSize(r.FindTag(261)), 0u);
    EXPECT_EQ(r.GetInteger(261, -1), 0);
    // Of the two entries for tag 262, the first (7) is the one read.
    EXPECT_EQ(r.GetInteger(262, -1), 7);
    // Three rationals at 0xFFFFFFFC would end past 2^32. Element 1 reads as 0.
    EXPECT_DOUBLE_EQ(r.GetRational(263, 1, -1), 0);
    // An index near 2^32 in a four-billion-element entry with no backing data still reads as 0.
    EXPECT_EQ(r.GetInteger(256, -1, 0xFFFFFFFE), 0);

    // Entry counts far beyond the stream: the entries that fit, no more.
    for (bool big : {false, true}) {
        // The claimed entry count is 0xFFFF (classic, at 8) or 2^48 - 1 (BigTIFF, at 16), in a
        // 100-byte stream.
        TByteBuilder h(true);
        if (big)
            h.Raw(BigHeader(true, 8, 0)).U64(0xFFFFFFFFFFFFull);
        else
            h.Raw(ClassicHeader(true, 42)).U16(0xFFFF);
        h.PadTo(100);
        TIEMemoryStream hs(h.bytes.data(), static_cast<int64_t>(h.bytes.size()));
        TIETIFFIFDReader hr = ReaderOver(hs, true);
        // ReaderOver sets neither field, so the BigTIFF layout is set here.
        hr.bigTiff = big;
        hr.inlineSize = big ? 8 : 4;
        // Its result is not checked; only what it kept matters.
        hr.ReadIFD(0, big ? 16 : 8, count);
        // At most (100 - 10) / 12 = 7 classic entries, or (100 - 24) / 20 = 3 BigTIFF entries, fit
        // the stream.
        EXPECT_LE(hr.EntryCount(), 8) << big;
        // The next offset is cut off, so the directory is not counted, as in the cut case of the
        // chain test.
        EXPECT_EQ(count, 0) << big;
    }
}

TEST(TiffIfdValues, ReadsEveryFieldTypeLibtiffWritesInEveryLayout) {
    // Called before any TIFFSetField on the PrivateTag tags below.
    RegisterPrivateTags();
    // A null handler silences libtiff's warnings.
    TIFFSetWarningHandler(nullptr);
    TempDir dir;
    const uint8_t bytes[] = {1, 200, 255};
    const uint16_t shorts[] = {1, 40000, 65535};
    const uint32_t longs[] = {1, 3000000000u, 70000};
    // libtiff takes rationals as floats and rounds them when it writes. They are checked against
    // libtiff's own readback below, not against these literals.
    const float rationals[] = {0.5f, 300.0f, 3000000000.0f};
    const int8_t sbytes[] = {-1, -128, 127};
    const uint8_t undef[] = {0, 1, 0xFE, 'u', 'n', 'd', 'e', 'f'};
    const int16_t sshorts[] = {-1, -32768, 1234};
    const int32_t slongs[] = {-1, std::numeric_limits<int32_t>::min(), 123456};
    const float srationals[] = {-0.75f, 2.5f, -300.0f};
    const float floats[] = {1.5f, -2.25f, 3.0e10f};
    const double doubles[] = {3.141592653589793, -1e300, 0.1};
    const uint64_t long8s[] = {1, 1ull << 40, std::numeric_limits<uint64_t>::max()};
    const int64_t slong8s[] = {-1, std::numeric_limits<int64_t>::min(), 5};
    // "l" and "b" pick little- or big-endian; "8" picks BigTIFF.
    for (const char* mode : {"wl", "wb", "wl8", "wb8"}) {
        const bool big = std::strchr(mode, '8') != nullptr;
        const auto path = dir / (std::string(mode) + ".tif");
        TIFF* t = TIFFOpen(path.c_str(), mode);
        ASSERT_NE(t, nullptr);
        // The four fields of a minimal one-row grey page.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // Longer than either inline field, so the reader must follow an offset to reach it.
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a description of some length");
        TIFFSetField(t, PrivateTag(ttBYTE), 3u, bytes);
        TIFFSetField(t, PrivateTag(ttSHORT), 3u, shorts);
        TIFFSetField(t, PrivateTag(ttLONG), 3u, longs);
        TIFFSetField(t, PrivateTag(ttRATIONAL), 3u, rationals);
        TIFFSetField(t, PrivateTag(ttSBYTE), 3u, sbytes);
        TIFFSetField(t, PrivateTag(ttUNDEFINED), 8u, undef);
        TIFFSetField(t, PrivateTag(ttSSHORT), 3u, sshorts);
        TIFFSetField(t, PrivateTag(ttSLONG), 3u, slongs);
        TIFFSetField(t, PrivateTag(ttSRATIONAL), 3u, srationals);
        TIFFSetField(t, PrivateTag(ttFLOAT), 3u, floats);
        TIFFSetField(t, PrivateTag(ttDOUBLE), 3u, doubles);
        // LONG8 and SLONG8 exist only in BigTIFF.
        if (big) {
            TIFFSetField(t, PrivateTag(ttLONG8), 3u, long8s);
            TIFFSetField(t, PrivateTag(ttSLONG8), 3u, slong8s);
        }
        const uint8_t row[4] = {1, 2, 3, 4};
        // Writing one row gives the file a page with image data.
        TIFFWriteScanline(t, const_cast<uint8_t*>(row), 0, 0);
        TIFFClose(t);

        // What libtiff itself reads back for the rationals it rounded.
        float ratBack[3] = {}, sratBack[3] = {};
        t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint32_t n = 0;
        float* f = nullptr;
        // For counted array tags, TIFFGetField returns the count and a pointer to the values.
        ASSERT_TRUE(TIFFGetField(t, PrivateTag(ttRATIONAL), &n, &f));
        std::copy_n(f, 3, ratBack);
        ASSERT_TRUE(TIFFGetField(t, PrivateTag(ttSRATIONAL), &n, &f));
        std::copy_n(f, 3, sratBack);
        TIFFClose(t);

        TIEWideFileStream fs(path.string(), fmOpenRead);
        TIETIFFHeaderInfo h;
        ASSERT_TRUE(ReadTIFFHeader(fs, nullptr, h)) << mode;
        EXPECT_EQ(h.bigTiff, big);
        TIETIFFIFDReader r;
        // SetHeader copies the byte order and layout found in the header.
        r.SetHeader(h);
        r.stream = &fs;
        int count = 0;
        ASSERT_TRUE(r.ReadIFD(0, h.firstIFD, count)) << mode;
        EXPECT_EQ(count, 1);
        EXPECT_EQ(r.GetInteger(TTIFFTag::imageWidth, 0), 4) << mode;
        EXPECT_EQ(r.GetString(TTIFFTag::imageDescription, true), "a description of some length") << mode;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(mode) + " element " + std::to_string(i));
            EXPECT_EQ(r.GetInteger(PrivateTag(ttBYTE), -1, i), bytes[i]);
            EXPECT_EQ(r.GetInteger(PrivateTag(ttSHORT), -1, i), shorts[i]);
            EXPECT_EQ(r.GetInteger(PrivateTag(ttLONG), -1, i), longs[i]);
            // The casts compare at the field's own width, so the check holds whether or not
            // GetInteger sign-extends.
            EXPECT_EQ(static_cast<int8_t>(r.GetInteger(PrivateTag(ttSBYTE), -1, i)), sbytes[i]);
            EXPECT_EQ(static_cast<int16_t>(r.GetInteger(PrivateTag(ttSSHORT), -1, i)), sshorts[i]);
            EXPECT_EQ(static_cast<int32_t>(r.GetInteger(PrivateTag(ttSLONG), -1, i)), slongs[i]);
            EXPECT_DOUBLE_EQ(r.GetRational(PrivateTag(ttSSHORT), i, 0), sshorts[i]);
            EXPECT_DOUBLE_EQ(r.GetRational(PrivateTag(ttSLONG), i, 0), slongs[i]);
            // The tolerance is relative: 1e-7 of libtiff's readback value.
            EXPECT_NEAR(r.GetRational(PrivateTag(ttRATIONAL), i, 0), ratBack[i], std::fabs(ratBack[i]) * 1e-7);
            EXPECT_NEAR(r.GetRational(PrivateTag(ttSRATIONAL), i, 0), sratBack[i], std::fabs(sratBack[i]) * 1e-7);
            EXPECT_DOUBLE_EQ(r.GetRational(PrivateTag(ttFLOAT), i, 0), floats[i]);
            EXPECT_DOUBLE_EQ(r.GetRational(PrivateTag(ttDOUBLE), i, 0), doubles[i]);
            if (big) {
                // The uint64 maximum comes back through int64; casting back restores its bits.
                EXPECT_EQ(static_cast<uint64_t>(r.GetInteger(PrivateTag(ttLONG8), -1, i)), long8s[i]);
                EXPECT_EQ(r.GetInteger(PrivateTag(ttSLONG8), -1, i), slong8s[i]);
            }
        }
        EXPECT_EQ(r.GetBytes(PrivateTag(ttUNDEFINED)), std::vector<uint8_t>(undef, undef + 8)) << mode;
        EXPECT_EQ(r.GetIntegerArray(PrivateTag(ttSHORT)), (std::vector<int64_t>{1, 40000, 65535})) << mode;
        // Three SHORTs take 6 bytes: too many for classic's 4-byte field, enough for BigTIFF's 8.
        EXPECT_EQ(r.IsInline(r.FindTag(PrivateTag(ttSHORT))), big) << mode;  // 6 bytes fit only BigTIFF's field
    }
}

TEST(TiffIfdValues, RealFilesAgreeWithLibtiff) {
    TIFFSetWarningHandler(nullptr);
    // Real files cover BigTIFF, big-endian deflate, several pages and JPEG tiles.
    for (const char* name : {"pillow/hopper_bigtiff.tif", "pillow/16bit.MM.deflate.tif", "pillow/multipage.tiff",
                             "libtiff/quad-tile.jpg.tiff"}) {
        const auto path = TestDataDir() / name;
        // A missing file counts as a failure rather than being skipped silently.
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "missing test file " << name;
            continue;
        }
        TIFF* t = TIFFOpen(path.c_str(), "rc");  // the strips as stored, not chopped
        ASSERT_NE(t, nullptr) << name;
        TIEWideFileStream fs(path.string(), fmOpenRead);
        TIETIFFHeaderInfo h;
        ASSERT_TRUE(ReadTIFFHeader(fs, nullptr, h)) << name;
        TIETIFFIFDReader r;
        r.SetHeader(h);
        r.stream = &fs;
        int count = 0;
        ASSERT_TRUE(r.ReadIFD(0, h.firstIFD, count)) << name;
        // Our chain count must match libtiff's directory count.
        EXPECT_EQ(count, TIFFNumberOfDirectories(t)) << name;
        for (int page = 0; page < count; ++page) {
            ASSERT_TRUE(TIFFSetDirectory(t, static_cast<tdir_t>(page)));
            // Each read starts from the first directory and walks to the page's index.
            ASSERT_TRUE(r.ReadIFD(page, h.firstIFD, count)) << name;
            uint32_t w = 0, l = 0;
            uint16_t bps = 0;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l);
            // The Defaulted call and our default of 1 both supply a value when the tag is absent.
            TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
            EXPECT_EQ(r.GetInteger(TTIFFTag::imageWidth, 0), w) << name << page;
            EXPECT_EQ(r.GetInteger(TTIFFTag::imageLength, 0), l) << name << page;
            EXPECT_EQ(r.GetInteger(TTIFFTag::bitsPerSample, 1), bps) << name << page;
            const bool tiled = TIFFIsTiled(t);
            uint64_t* offsets = nullptr;
            TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
            const std::vector<int64_t> ours = r.GetIntegerArray(tiled ? TTIFFTag::tileOffsets : TTIFFTag::stripOffsets);
            // libtiff's own count of strips or tiles must match the number of offsets we read.
            const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
            ASSERT_EQ(ours.size(), n) << name << page;
            for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(static_cast<uint64_t>(ours[k]), offsets[k]) << name << k;
        }
        TIFFClose(t);
    }
}
