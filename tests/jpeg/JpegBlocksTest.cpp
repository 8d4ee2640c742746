// Marker-level pieces: stream walks, ICC chunks, IPTC and Photoshop
// resources, XMP recognition, the write order of markers, message texts.
#include <gtest/gtest.h>

#include <jerror.h>

#include <cstring>
#include <numeric>

#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegIccChunks.h"
#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "codecs/jpeg/JpegPhotoshopSegments.h"
#include "codecs/jpeg/JpegTrailer.h"
#include "codecs/jpeg/JpegWriter.h"
#include "codecs/jpeg/JpegReader.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

std::string Hopper() { return ReadFileBytes(TestDataDir() / "pillow/hopper.jpg"); }

// Each call reads the file from disk again, so every test gets its own copy of the bytes.
std::string IccChunk(int seq, int count, const std::string& data) {
    // The identifier is built from its first 11 bytes and then a separate zero byte, giving the
    // 12-byte tag that the chunk test compares with memcmp.
    std::string p("ICC_PROFILE", 11);
    p += '\0';
    // The sequence and count bytes follow the tag, so chunk data always starts at offset 14; the
    // later tests read the sequence from byte 12.
    p += char(seq);
    p += char(count);
    return p + data;
}

// One Photoshop block over three APP13 segments: the first ends inside the
// caption, the second inside the resolution resource's data.
struct TSplitBlock {
    std::string body;
    std::vector<std::string> segments;
};
const std::string kCaption = "caption " + std::string(100, 'w');
// The dpi value changes only the bytes of the resolution data and not its size, so blocks built
// with different dpi split at the same offsets into segments of equal length, which the
// resolution-writing test depends on.
TSplitBlock SplitPhotoshopBlock(int dpi) {
    TSplitBlock b;
    b.body = PhotoshopResource(0x0404, IptcRecord(0, Be16(2)) + IptcRecord(120, kCaption) + IptcRecord(25, "boats") +
                                           IptcRecord(25, "fog")) +
             PhotoshopResource(0x03ED, ResolutionResourceData(dpi));
    // cut1 lands 50 bytes into the caption text; cut2 lands 9 bytes before the end of the body,
    // inside the last resource.
    const size_t cut1 = b.body.find(kCaption) + 50, cut2 = b.body.size() - 9;
    // Each segment gets its own Photoshop header from PhotoshopSegment; the third segment takes
    // the rest of the body through npos.
    b.segments = {PhotoshopSegment(b.body, 0, cut1), PhotoshopSegment(b.body, cut1, cut2 - cut1),
                  PhotoshopSegment(b.body, cut2, std::string::npos)};
    return b;
}

// Payloads come back in list order, and only those of 0xED markers are kept, so other codes
// between the APP13 segments do not break up the result.
std::vector<std::string> App13Payloads(const TIEMarkerList& m) {
    std::vector<std::string> out;
    for (int i = 0; i < m.Count(); ++i)
        if (m.MarkerType(i) == 0xED) out.emplace_back(reinterpret_cast<const char*>(m.MarkerData(i)), m.MarkerLength(i));
    return out;
}

}  // namespace

// Every junk byte is 0xFF, so each one looks like the start of a marker. With search on, 149 junk
// bytes still find the picture at 7 + 149 = 156, while 150 junk bytes give -1. With search off,
// only the current position is tried: the result is 0 rather than 7 when the picture is there, and
// one junk byte gives -1.
TEST(FindJpegStart, SearchesThe150PositionsAfterTheCurrentOne) {
    const std::string jpeg = Hopper();
    struct Case {
        size_t junk;
        bool search;
        int64_t expected;
    } cases[] = {
        {0, true, 7},     // found at the stream's position (7 = where we start)
        {149, true, 7 + 149},
        {150, true, -1},
        {0, false, 0},
        {1, false, -1},
    };
    for (const Case& c : cases) {
        const std::string bytes = std::string(7, 'x') + std::string(c.junk, '\xFF') + jpeg;
        TIEMemoryStream s(bytes.data(), int64_t(bytes.size()));
        s.SetPosition(7);
        EXPECT_EQ(FindJpegStart(s, c.search), c.expected) << c.junk << " " << c.search;
        // The position must go back to 7 whether the search found the picture or not.
        EXPECT_EQ(s.Position(), 7) << "position restored";
    }
}

TEST(FindJpegStart, ShortStreams) {
    const std::string bytes = "\xFF\xD8";
    TIEMemoryStream s(bytes.data(), 2);
    // A stream that holds only the two start-marker bytes is still rejected, so more than the
    // marker must be present.
    EXPECT_EQ(FindJpegStart(s, true), -1);
    TIEMemoryStream empty(nullptr, 0);
    // A stream with a null buffer and size zero gives -1 rather than a crash.
    EXPECT_EQ(FindJpegStart(empty, true), -1);
}

TEST(MeasureJpegStream, StopsAfterEoiAndSkipsSegmentsWithMarkerLikeBytes) {
    // An APP1 payload holding FF D9 must be skipped by its length; entropy
    // data holds FF 00 and a restart marker.
    std::string j = "\xFF\xD8";
    j += SegmentBytes(0xE1, std::string("\xFF\xD9\xFF\xD9", 4));
    j += SegmentBytes(0xDA, std::string("\x01\x02\x03", 3));
    // FF 00 is a stuffed zero and FF D0 a restart marker, and neither one ends the scan. The run
    // FF FF D9 checks that a fill byte before the end marker is passed over.
    j += std::string("\x11\xFF\x00\x22\xFF\xD0\x33\xFF\xFF\xD9", 10);  // fill byte before EOI
    const std::string bytes = "pre" + j + "trailing garbage";
    TIEMemoryStream s(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(3);
    // The length is counted from position 3 through the end marker, so the leading "pre" and the
    // trailing garbage are excluded.
    EXPECT_EQ(MeasureJpegStream(s), int64_t(j.size()));
    EXPECT_EQ(s.Position(), 3);

    // With the end marker cut off, the measure runs to the end of the stream.
    const std::string cut = j.substr(0, j.size() - 2);  // no EOI: up to the end
    TIEMemoryStream c(cut.data(), int64_t(cut.size()));
    EXPECT_EQ(MeasureJpegStream(c), int64_t(cut.size()));
}

TEST(MeasureJpegStream, RealFileEqualsItsSize) {
    const std::string jpeg = Hopper();
    TIEMemoryStream s(jpeg.data(), int64_t(jpeg.size()));
    // The real file has nothing after its end marker here, so its measured length equals its size.
    EXPECT_EQ(MeasureJpegStream(s), int64_t(jpeg.size()));
}

TEST(IccChunks, AssembledInSequenceOrderWhateverTheFileOrder) {
    std::string j = "\xFF\xD8";
    j += SegmentBytes(0xE0, "JFIF");
    // The chunks stand in the order 3, 1, 2 in the file, and an APP2 segment without the ICC tag
    // sits among them. The expected result joins 1, 2 and 3, giving "AAAA" + "BBB" + "CC".
    j += SegmentBytes(0xE2, IccChunk(3, 3, "CC"));
    j += SegmentBytes(0xE2, "FPXR something else");
    j += SegmentBytes(0xE2, IccChunk(1, 3, "AAAA"));
    j += SegmentBytes(0xE2, IccChunk(2, 3, "BBB"));
    j += SegmentBytes(0xE2, IccChunk(4, 3, "never reached"));  // the walk ends at 3 of 3
    j += "\xFF\xD9";
    TIEMemoryStream s(j.data(), int64_t(j.size()));
    const auto profile = quillet::detail::JpegCollectIccProfile(s);
    EXPECT_EQ(std::string(profile.begin(), profile.end()), "AAAABBBCC");
    // The collector must leave the stream where it found it.
    EXPECT_EQ(s.Position(), 0);
}

TEST(IccChunks, SequenceZeroIsFiledLastAndFrameHeaderEndsTheWalk) {
    std::string j = "\xFF\xD8";
    // Count 9 is never reached, yet a profile is still returned. The chunk with sequence 0 goes
    // after chunk 1, which gives "AZ".
    j += SegmentBytes(0xE2, IccChunk(0, 9, "Z"));
    j += SegmentBytes(0xE2, IccChunk(1, 9, "A"));
    // An SOF0 segment (0xC0) ends the walk, so chunk 2, which comes after it, is never added.
    j += SegmentBytes(0xC0, std::string(9, '\0'));
    j += SegmentBytes(0xE2, IccChunk(2, 9, "after the frame"));
    TIEMemoryStream s(j.data(), int64_t(j.size()));
    const auto profile = quillet::detail::JpegCollectIccProfile(s);
    EXPECT_EQ(std::string(profile.begin(), profile.end()), "AZ");
}

TEST(IccChunks, A70000ByteProfileGivesThreeChunks) {
    std::vector<uint8_t> profile(70000);
    // iota on uint8_t wraps at 256, so the bytes repeat every 256 positions, but a chunk boundary
    // in the wrong place would still shift them and fail the comparison.
    std::iota(profile.begin(), profile.end(), 0);
    const auto chunks = quillet::detail::JpegIccChunkPayloads(profile.data(), profile.size());
    ASSERT_EQ(chunks.size(), 3u);
    // Chunks hold at most 32000 data bytes: 70000 = 32000 + 32000 + 6000, and each payload adds
    // the 14-byte header.
    const size_t sizes[] = {32000, 32000, 6000};
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(chunks[i].size(), 14 + sizes[i]);
        EXPECT_EQ(std::memcmp(chunks[i].data(), "ICC_PROFILE\0", 12), 0);
        EXPECT_EQ(chunks[i][12], i + 1);
        EXPECT_EQ(chunks[i][13], 3);
        joined.insert(joined.end(), chunks[i].begin() + 14, chunks[i].end());
    }
    EXPECT_EQ(joined, profile);
}

TEST(IptcBlock, PhotoshopBlockOfOneCaption) {
    TIEIPTCInfoList list;
    // The Photoshop form leaves out the version record (dataset 0) and the empty keyword. Its 34
    // bytes are the 14-byte header, "8BIM", a 2-byte type, a 2-byte empty name and a 4-byte size,
    // then the 8-byte record: 1C, record 2, dataset 0x78, a 2-byte length of 3, and "abc".
    list.AddRecord(2, 0, 2, "\x00\x02");  // the version record is never written
    list.AddRecord(2, 120, 3, "abc");
    list.AddRecord(2, 25, 0, "");  // nor are empty records
    const auto block = list.SaveToBlock(true);
    ASSERT_EQ(block.size(), 34u);
    EXPECT_EQ(std::memcmp(block.data(), "Photoshop 3.0\0008BIM\x04\x04\0\0", 22), 0);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 22, block.begin() + 26), (std::vector<uint8_t>{0, 0, 0, 8}));
    EXPECT_EQ(std::string(block.begin() + 26, block.end()), std::string("\x1C\x02\x78\x00\x03" "abc", 8));

    // The bare form does write the version record, 7 bytes: tag, record, dataset 0, length 2, and
    // value 00 02. It still skips the empty keyword and pads the odd total with a zero byte.
    const auto bare = list.SaveToBlock(false);  // 7 + 8 = 15, padded to 16
    ASSERT_EQ(bare.size(), 16u);
    EXPECT_EQ(std::string(bare.begin(), bare.begin() + 7), std::string("\x1C\x02\x00\x00\x02\x00\x02", 7));
    EXPECT_EQ(bare.back(), 0);

    // An empty list gives no block at all, not even the Photoshop header.
    EXPECT_TRUE(TIEIPTCInfoList().SaveToBlock(true).empty());

    // A bare block (a TIFF's IPTC tag) keeps the version the list holds.
    TIEIPTCInfoList v4;
    // The bare form writes the version value the list holds (00 04), not a fixed one.
    v4.AddRecord(2, 0, 2, "\x00\x04");
    v4.AddRecord(2, 120, 3, "abc");
    const auto kept = v4.SaveToBlock(false);
    EXPECT_EQ(std::string(kept.begin(), kept.begin() + 7), std::string("\x1C\x02\x00\x00\x02\x00\x04", 7));
}

TEST(IptcBlock, ExtendedLengthRecordRoundTrip) {
    TIEIPTCInfoList list;
    std::string big(40000, 'q');
    big[0] = '\x1C';  // the tag byte inside data must not confuse the reader
    // 40000 does not fit in the 15-bit short length, so the extended form is used: 0x8004 says
    // four length bytes follow, and 00 00 9C 40 is 40000. Both appear at offset 26, just after the
    // Photoshop resource header.
    list.AddRecord(2, 120, int(big.size()), big.data());
    list.AddRecord(2, 5, 5, "title");
    const auto block = list.SaveToBlock(true);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 26, block.begin() + 35),
              (std::vector<uint8_t>{0x1C, 2, 120, 0x80, 0x04, 0x00, 0x00, 0x9C, 0x40}));

    TIEIPTCInfoList back;
    // Setting the flag beforehand shows that a successful load clears Changed.
    back.SetChanged(true);
    ASSERT_TRUE(back.LoadFromBlock(block.data(), int(block.size())));
    EXPECT_FALSE(back.Changed());
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.DataLength(0), 40000);
    // The 0x1C at the start of the data is read as data because the reader skips each record by
    // its length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Data(0)), 40000), big);
    EXPECT_EQ(back.DataSet(1), 5);
    EXPECT_EQ(back.StringItem(1), "title");
}

TEST(IptcBlock, ReadingStopsAtTheLastCompleteRecordAndSkipsOtherResources) {
    // Another resource first, then the IPTC resource whose size field holds
    // the record tag byte (0x1C); the last record claims more than remains.
    std::string block("Photoshop 3.0", 13);
    block += '\0';
    // The first resource is type 0x03ED with an empty name and a size of 16; the reader must skip
    // all 16 of its 0x01 bytes.
    block += std::string("8BIM\x03\xED\0\0\0\0\0\x10", 12) + std::string(16, '\x01');
    // The second record claims 9 data bytes but only 3 follow, so only the "hi" record is kept.
    std::string records = std::string("\x1C\x02\x78\x00\x02hi", 7) + std::string("\x1C\x02\x05\x00\x09" "abc", 8);
    // The IPTC resource's size field reads 0x1C05, far more than the 15 record bytes that follow,
    // and the records are still read.
    block += std::string("8BIM\x04\x04\0\0\0\0\x1C\x05", 12);
    block += records;
    TIEIPTCInfoList list;
    ASSERT_TRUE(list.LoadFromBlock(block.data(), int(block.size())));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.DataSet(0), 120);
    EXPECT_EQ(list.StringItem(0), "hi");

    // A failed load returns false and leaves the list empty, because the count drops from 1 to 0.
    EXPECT_FALSE(list.LoadFromBlock("", 0));
    EXPECT_FALSE(list.LoadFromBlock("no records", 10));
    EXPECT_EQ(list.Count(), 0);
}

TEST(IptcBlock, CorpusFileMatchesExiftool) {
    const std::string jpeg = ReadFileBytes(TestDataDir() / "pillow/iptc.jpg");
    // Only the first APP13 segment is checked; the loop returns after it, and a file with none
    // fails. Keyword dataset 25 must appear in exiftool's output, which needs exiftool on the
    // path.
    for (const TSegment& s : JpegSegments(jpeg)) {
        if (s.code != 0xED) continue;
        TIEIPTCInfoList list;
        ASSERT_TRUE(list.LoadFromBlock(s.payload.data(), int(s.payload.size())));
        const int i = list.IndexOf(2, 25);  // keywords
        ASSERT_GE(i, 0);
        const std::string fromTool =
            RunCommand("exiftool -s -s -s -IPTC:Keywords " + Quote(TestDataDir() / "pillow/iptc.jpg"));
        EXPECT_NE(fromTool.find(list.StringItem(i)), std::string::npos) << fromTool;
        return;
    }
    FAIL() << "no APP13 in the real file";
}

TEST(ResolutionResource, WritesBothAxesAsFixedPointInches) {
    std::string p("Photoshop 3.0", 13);
    p += '\0';
    // The name is a length byte 3 plus "abc", 4 bytes, so no pad byte follows, and the size is
    // 0x10.
    p += std::string("8BIM\x03\xED\x03" "abc\0\0\0\x10", 14);  // odd name: 1 + 3 bytes, even already
    const size_t data = p.size();
    p += std::string(16, '\x7F');
    std::vector<uint8_t> bytes(p.begin(), p.end());
    ASSERT_TRUE(UpdateResolutionResourceBytes(bytes.data(), int(bytes.size()), 300, 72));
    // 300 is 0x012C and 72 is 0x48, each written as a 16.16 fixed-point value followed by two
    // 16-bit fields set to 1.
    const std::vector<uint8_t> expected = {0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x00, 0x48, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + data, bytes.end()), expected);

    // A resource with a data size below 16 is left alone.
    std::string small = std::string("8BIM\x03\xED\0\0\0\0\0\x08", 12) + std::string(16, '\x7F');
    std::vector<uint8_t> s(small.begin(), small.end());
    // A resource smaller than 16 bytes returns false and changes no byte.
    EXPECT_FALSE(UpdateResolutionResourceBytes(s.data(), int(s.size()), 300, 300));
    EXPECT_EQ(std::string(s.begin(), s.end()), small);
}

TEST(ResolutionResource, FoundByWalkingTheResourcesNotByItsBytes) {
    // A caption holding the resource's own bytes comes first; it must stay.
    const std::string lookAlike = std::string("8BIM\x03\xED\0\0\0\0\0\x10", 12) + std::string(16, 'L');
    const std::string caption = PhotoshopResource(0x0404, IptcRecord(120, lookAlike));
    const std::string block = std::string("Photoshop 3.0\0", 14) + caption + PhotoshopResource(0x03ED, ResolutionResourceData(72));
    std::vector<uint8_t> bytes(block.begin(), block.end());
    ASSERT_TRUE(UpdateResolutionResourceBytes(bytes.data(), int(bytes.size()), 300, 300));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              std::string("Photoshop 3.0\0", 14) + caption + PhotoshopResource(0x03ED, ResolutionResourceData(300)));

    // A resource that claims more than the block holds ends the walk: nothing is written.
    std::string broken = std::string("Photoshop 3.0\0", 14) + "8BIM" + Be16(0x0404) + Be16(0) + Be32(5000) +
                         PhotoshopResource(0x03ED, ResolutionResourceData(72));
    std::vector<uint8_t> b(broken.begin(), broken.end());
    EXPECT_FALSE(UpdateResolutionResourceBytes(b.data(), int(b.size()), 300, 300));
    EXPECT_EQ(std::string(b.begin(), b.end()), broken);
}

TEST(PhotoshopSegments, IptcIsReadFromTheJoinedBlock) {
    const TSplitBlock split = SplitPhotoshopBlock(72);
    TIEMarkerList m;
    // Index 0 is an APP13 without the Photoshop header, so the block starts at index 1 and covers
    // the three segments.
    m.AddMarker(0xED, "Adobe_CM", 8);  // not Photoshop: neither joined nor read
    for (const std::string& s : split.segments) m.AddMarker(0xED, s.data(), int(s.size()));
    m.AddMarker(0xFE, "after", 5);
    const TPhotoshopSegments ps = FindPhotoshopSegments(m);
    EXPECT_EQ(ps.first, 1);
    EXPECT_EQ(ps.count, 3);
    // The joined block holds one Photoshop header followed by the body, with each segment's own
    // header removed.
    EXPECT_EQ(std::string(ps.block.begin(), ps.block.end()), std::string("Photoshop 3.0\0", 14) + split.body);
    TIEIPTCInfoList list;
    ASSERT_TRUE(ReadIptcFromMarkers(m, list));
    // Four records are read, the version record included, in the order the caption, then "boats",
    // then "fog".
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.StringItem(1), kCaption);
    EXPECT_EQ(list.StringItem(3), "fog");
}

TEST(PhotoshopSegments, ResolutionIsWrittenAcrossTheSegmentsAsExiftoolReadsThem) {
    // The 96-dpi and 300-dpi blocks split at the same offsets, so the expected output segments are
    // exactly the 300-dpi ones. The test needs cjpeg and exiftool.
    const TSplitBlock at96 = SplitPhotoshopBlock(96), at300 = SplitPhotoshopBlock(300);
    std::vector<TSegment> segs;
    for (const std::string& s : at96.segments) segs.push_back({0xED, s});
    TempDir dir;
    WriteFileBytes(dir / "in.jpg", InsertSegmentsAfterApp0(CjpegGradient(32, 24), segs));
    const std::string tags = "-s -s -s -Photoshop:XResolution -IPTC:Caption-Abstract -IPTC:Keywords ";
    // exiftool joins the segments and reports the resolution, the caption, and the keywords joined
    // by ", ".
    ASSERT_EQ(RunCommand("exiftool " + tags + Quote(dir / "in.jpg")), "96\n" + kCaption + "\nboats, fog\n");

    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(LoadJpegBytes(ReadFileBytes(dir / "in.jpg"), bmp, params).aborted);
    EXPECT_EQ(params.meta.iptcRecords.Count(), 4);
    params.SetDpiX(300);
    params.SetDpiY(300);
    const std::string out = SaveJpegBytes(bmp, params);
    std::vector<std::string> written;
    for (const TSegment& s : JpegSegments(out))
        if (s.code == 0xED) written.push_back(s.payload);
    // Rewriting only the resolution bytes keeps the segment count and sizes, which is why the
    // whole list must match.
    EXPECT_EQ(written, at300.segments) << "each segment keeps its size, only the resolution changed";
    WriteFileBytes(dir / "out.jpg", out);
    EXPECT_EQ(RunCommand("exiftool " + tags + Quote(dir / "out.jpg")), "300\n" + kCaption + "\nboats, fog\n");
}

TEST(PhotoshopSegments, AChangedListReplacesEverySegmentOfTheBlock) {
    const TSplitBlock split = SplitPhotoshopBlock(300);
    TIOParamsVals params;
    params.SetDpiX(300);
    params.SetDpiY(300);
    // Before the refresh the list holds APP1 at 0, three APP13 segments at 1 to 3, and COM at 4.
    params.jpeg.jpegMarkers.AddMarker(0xE1, "before", 6);
    for (const std::string& s : split.segments) params.jpeg.jpegMarkers.AddMarker(0xED, s.data(), int(s.size()));
    params.jpeg.jpegMarkers.AddMarker(0xFE, "after", 5);
    // A record too long for one segment.
    params.meta.iptcRecords.AddStringRecord(2, 120, std::string(70000, 'x'));
    RefreshJpegMarkers(params);
    const std::vector<std::string> app13 = App13Payloads(params.jpeg.jpegMarkers);
    ASSERT_EQ(app13.size(), 2u);
    for (const std::string& p : app13) {
        // The limit 65533 is the 65535-byte segment length less its 2 length bytes. The record
        // needs 2 segments, each beginning with the Photoshop header.
        EXPECT_LE(p.size(), 65533u);
        EXPECT_EQ(p.substr(0, 14), std::string("Photoshop 3.0\0", 14));
    }
    EXPECT_EQ(params.jpeg.jpegMarkers.MarkerType(1), 0xED) << "where the old block stood";
    TIEIPTCInfoList back;
    ASSERT_TRUE(ReadIptcFromMarkers(params.jpeg.jpegMarkers, back));
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.DataLength(0), 70000);

    // An emptied list takes every segment with it.
    params.meta.iptcRecords.Clear();
    RefreshJpegMarkers(params);
    EXPECT_TRUE(App13Payloads(params.jpeg.jpegMarkers).empty());
    // Only the APP1 and COM markers remain.
    EXPECT_EQ(params.jpeg.jpegMarkers.Count(), 2);
}

TEST(MultiPictureIndex, RangesOfThePicturesBesideThePrimary) {
    for (bool little : {false, true}) {
        // Each entry is a size and an offset. The first entry, at offset 0, is the primary picture
        // and is left out, so two ranges come back in both byte orders.
        const std::string index = MultiPictureIndex(little, {{5000, 0}, {700, 5100}, {300, 6000}});
        const auto ranges = MultiPictureRanges(reinterpret_cast<const uint8_t*>(index.data()), index.size());
        ASSERT_EQ(ranges.size(), 2u) << little;
        EXPECT_EQ(ranges[0].start, 5100);
        EXPECT_EQ(ranges[0].length, 700);
        EXPECT_EQ(ranges[1].start, 6000);
        EXPECT_EQ(ranges[1].length, 300);
    }
    const std::string good = MultiPictureIndex(false, {{5000, 0}, {700, 5100}});
    auto ranges = [](const std::string& p) {
        return MultiPictureRanges(reinterpret_cast<const uint8_t*>(p.data()), p.size()).size();
    };
    std::string wrongType = good;
    // The index skips the 4-byte identifier, the 8-byte TIFF header and the 2-byte entry count,
    // then two 12-byte entries. Byte 3 of the next entry is the low byte of its big-endian type
    // field.
    wrongType[4 + 10 + 2 * 12 + 3] = 4;  // the entry list's type: LONG instead of UNDEFINED
    EXPECT_EQ(ranges(good), 1u);
    EXPECT_EQ(ranges(wrongType), 0u);
    EXPECT_EQ(ranges(good.substr(0, good.size() - 1)), 0u) << "entries past the end";
    // The same bytes behind a different 4-byte identifier give no ranges.
    EXPECT_EQ(ranges("FPXR" + good.substr(4)), 0u);
    EXPECT_EQ(ranges(good.substr(0, 10)), 0u);
}

TEST(XmpBlock, RecognisedOnlyFromThirtyBytes) {
    const std::string id = "http://ns.adobe.com/xap/1.0/";
    // The identifier is 28 characters, so with its terminator it is 29 bytes; at least one more
    // byte is needed, which makes 30.
    const std::string shortOne = id + '\0';  // 29 bytes
    const std::string one = id + '\0' + "<";
    EXPECT_FALSE(IsXmpBlock(reinterpret_cast<const uint8_t*>(shortOne.data()), int(shortOne.size())));
    EXPECT_TRUE(IsXmpBlock(reinterpret_cast<const uint8_t*>(one.data()), int(one.size())));
    TIOParamsVals params;
    params.SetXmpPacket("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    const auto block = BuildXmpBlock(params);
    // The block is the identifier, its zero byte at index 28, and then the packet with no
    // terminator.
    ASSERT_EQ(block.size(), 29 + params.meta.xmpPacket.size());
    EXPECT_EQ(block[28], 0);
    TIOParamsVals back;
    ASSERT_TRUE(ReadXmpBlock(block.data(), int(block.size()), back));
    EXPECT_EQ(back.meta.xmpPacket, params.meta.xmpPacket);
}

TEST(SortMarkers, OrdersByCodeWithIccChunksBySequenceAndExifFirst) {
    TIEMarkerList m;
    auto add = [&](uint8_t code, const std::string& p) { m.AddMarker(code, p.data(), int(p.size())); };
    add(0xFE, "comment");
    add(0xE2, IccChunk(2, 3, "b"));
    add(0xED, "Photoshop");
    // The XMP segment is added before the Exif one, yet the Exif block must come first in APP1.
    add(0xE1, "http://ns.adobe.com/xap/1.0/ xmp");
    add(0xE2, IccChunk(3, 3, "c"));
    add(0xE1, std::string("Exif\0\0II", 8));
    add(0xE2, IccChunk(1, 3, "a"));
    add(0xE0, "second APP0");
    m.SortMarkers();
    std::vector<uint8_t> codes;
    for (int i = 0; i < m.Count(); ++i) codes.push_back(m.MarkerType(i));
    EXPECT_EQ(codes, (std::vector<uint8_t>{0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xE2, 0xED, 0xFE}));
    EXPECT_TRUE(IsExifBlock(m.MarkerData(1), m.MarkerLength(1)));
    // The ICC chunks were added in the order 2, 3, 1 and come out with sequence bytes 1, 2 and 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.MarkerData(3 + i)[12], i + 1);
}

TEST(SortMarkers, SegmentsOfOneCodeKeepTheirListOrder) {
    // Payloads split over several segments of one code only read joined in
    // order; ICC chunks go first in APP2, by their sequence numbers, and the
    // EXIF block first in APP1.
    TIEMarkerList m;
    auto add = [&](uint8_t code, const std::string& p) { m.AddMarker(code, p.data(), int(p.size())); };
    add(0xFE, "c1");
    add(0xE2, "FPXR 1");
    add(0xEB, "JP 1");
    add(0xE1, "http://ns.adobe.com/xmp/extension/ 1");
    add(0xE2, IccChunk(2, 2, "b"));
    add(0xFE, "c2");
    add(0xE2, "FPXR 2");
    add(0xED, "Photoshop 1");
    add(0xE1, "http://ns.adobe.com/xmp/extension/ 2");
    add(0xE2, IccChunk(1, 2, "a"));
    add(0xEB, "JP 2");
    add(0xE1, std::string("Exif\0\0II", 8));
    add(0xED, "Photoshop 2");
    add(0xE2, "FPXR 3");
    add(0xFE, "c3");
    m.SortMarkers();
    std::vector<std::string> order;
    for (int i = 0; i < m.Count(); ++i) {
        const std::string p(reinterpret_cast<const char*>(m.MarkerData(i)), m.MarkerLength(i));
        // ICC payloads are labelled by the data after their 14-byte header; any other payload is
        // cut at its first zero byte, so the Exif one reads "Exif".
        order.push_back(p.rfind("ICC_PROFILE", 0) == 0 ? "ICC " + p.substr(14) : p.substr(0, p.find('\0')));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Exif", "http://ns.adobe.com/xmp/extension/ 1",
                                               "http://ns.adobe.com/xmp/extension/ 2", "ICC a", "ICC b", "FPXR 1",
                                               "FPXR 2", "FPXR 3", "JP 1", "JP 2", "Photoshop 1", "Photoshop 2", "c1",
                                               "c2", "c3"}));
}

TEST(JpegMessages, TableTextsWithPlaceholdersAsQuestionMarks) {
    jpeg_error_mgr err;
    // jpeg_std_error fills in the library's message table and last_jpeg_message, which set the
    // range of codes that have a text.
    jpeg_std_error(&err);
    EXPECT_EQ(quillet::detail::JpegMessageText(err, JERR_TOO_LITTLE_DATA), "Application transferred too few scanlines");
    // Format fields in a table text come out as '?'.
    EXPECT_EQ(quillet::detail::JpegMessageText(err, JERR_NO_SOI), "Not a JPEG file: starts with 0x? 0x?");
    EXPECT_EQ(quillet::detail::JpegMessageText(err, JWRN_JPEG_EOF), "Premature end of JPEG file");
    // A negative code, a code one past the last message and a far larger code all give
    // "Corrupted".
    EXPECT_EQ(quillet::detail::JpegMessageText(err, -1), "Corrupted");
    EXPECT_EQ(quillet::detail::JpegMessageText(err, err.last_jpeg_message + 1), "Corrupted");
    EXPECT_EQ(quillet::detail::JpegMessageText(err, 100000), "Corrupted");
}
