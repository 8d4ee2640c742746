// Marker-level pieces: stream walks, ICC chunks, IPTC and Photoshop
// resources, XMP recognition, the write order of markers, message texts.
#include <gtest/gtest.h>

#include <jerror.h>

#include <cstring>
#include <numeric>

#include "codecs/jpeg/JpegErrorManager.h"
#include "codecs/jpeg/JpegIccChunks.h"
#include "codecs/jpeg/JpegMetadataBlocks.h"
#include "codecs/jpeg/JpegReader.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIOParamsVals.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

std::string Hopper() { return ReadFileBytes(TestDataDir() / "pillow/hopper.jpg"); }

std::string Segment(uint8_t code, const std::string& payload) {
    std::string s;
    s += char(0xFF);
    s += char(code);
    s += char((payload.size() + 2) >> 8);
    s += char((payload.size() + 2) & 0xFF);
    return s + payload;
}

std::string IccChunk(int seq, int count, const std::string& data) {
    std::string p("ICC_PROFILE", 11);
    p += '\0';
    p += char(seq);
    p += char(count);
    return p + data;
}

}  // namespace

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
        EXPECT_EQ(s.Position(), 7) << "position restored";
    }
}

TEST(FindJpegStart, ShortStreams) {
    const std::string bytes = "\xFF\xD8";
    TIEMemoryStream s(bytes.data(), 2);
    EXPECT_EQ(FindJpegStart(s, true), -1);
    TIEMemoryStream empty(nullptr, 0);
    EXPECT_EQ(FindJpegStart(empty, true), -1);
}

TEST(MeasureJpegStream, StopsAfterEoiAndSkipsSegmentsWithMarkerLikeBytes) {
    // An APP1 payload holding FF D9 must be skipped by its length; entropy
    // data holds FF 00 and a restart marker.
    std::string j = "\xFF\xD8";
    j += Segment(0xE1, std::string("\xFF\xD9\xFF\xD9", 4));
    j += Segment(0xDA, std::string("\x01\x02\x03", 3));
    j += std::string("\x11\xFF\x00\x22\xFF\xD0\x33\xFF\xFF\xD9", 10);  // fill byte before EOI
    const std::string bytes = "pre" + j + "trailing garbage";
    TIEMemoryStream s(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(3);
    EXPECT_EQ(MeasureJpegStream(s), int64_t(j.size()));
    EXPECT_EQ(s.Position(), 3);

    const std::string cut = j.substr(0, j.size() - 2);  // no EOI: up to the end
    TIEMemoryStream c(cut.data(), int64_t(cut.size()));
    EXPECT_EQ(MeasureJpegStream(c), int64_t(cut.size()));
}

TEST(MeasureJpegStream, RealFileEqualsItsSize) {
    const std::string jpeg = Hopper();
    TIEMemoryStream s(jpeg.data(), int64_t(jpeg.size()));
    EXPECT_EQ(MeasureJpegStream(s), int64_t(jpeg.size()));
}

TEST(IccChunks, AssembledInSequenceOrderWhateverTheFileOrder) {
    std::string j = "\xFF\xD8";
    j += Segment(0xE0, "JFIF");
    j += Segment(0xE2, IccChunk(3, 3, "CC"));
    j += Segment(0xE2, "FPXR something else");
    j += Segment(0xE2, IccChunk(1, 3, "AAAA"));
    j += Segment(0xE2, IccChunk(2, 3, "BBB"));
    j += Segment(0xE2, IccChunk(4, 3, "never reached"));  // the walk ends at 3 of 3
    j += "\xFF\xD9";
    TIEMemoryStream s(j.data(), int64_t(j.size()));
    const auto profile = quillet::detail::JpegCollectIccProfile(s);
    EXPECT_EQ(std::string(profile.begin(), profile.end()), "AAAABBBCC");
    EXPECT_EQ(s.Position(), 0);
}

TEST(IccChunks, SequenceZeroIsFiledLastAndFrameHeaderEndsTheWalk) {
    std::string j = "\xFF\xD8";
    j += Segment(0xE2, IccChunk(0, 9, "Z"));
    j += Segment(0xE2, IccChunk(1, 9, "A"));
    j += Segment(0xC0, std::string(9, '\0'));
    j += Segment(0xE2, IccChunk(2, 9, "after the frame"));
    TIEMemoryStream s(j.data(), int64_t(j.size()));
    const auto profile = quillet::detail::JpegCollectIccProfile(s);
    EXPECT_EQ(std::string(profile.begin(), profile.end()), "AZ");
}

TEST(IccChunks, A70000ByteProfileGivesThreeChunks) {
    std::vector<uint8_t> profile(70000);
    std::iota(profile.begin(), profile.end(), 0);
    const auto chunks = quillet::detail::JpegIccChunkPayloads(profile.data(), profile.size());
    ASSERT_EQ(chunks.size(), 3u);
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
    list.AddRecord(2, 0, 2, "\x00\x02");  // the version record is never written
    list.AddRecord(2, 120, 3, "abc");
    list.AddRecord(2, 25, 0, "");  // nor are empty records
    const auto block = list.SaveToBlock(true);
    ASSERT_EQ(block.size(), 34u);
    EXPECT_EQ(std::memcmp(block.data(), "Photoshop 3.0\0008BIM\x04\x04\0\0", 22), 0);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 22, block.begin() + 26), (std::vector<uint8_t>{0, 0, 0, 8}));
    EXPECT_EQ(std::string(block.begin() + 26, block.end()), std::string("\x1C\x02\x78\x00\x03" "abc", 8));

    const auto bare = list.SaveToBlock(false);  // 7 + 8 = 15, padded to 16
    ASSERT_EQ(bare.size(), 16u);
    EXPECT_EQ(std::string(bare.begin(), bare.begin() + 7), std::string("\x1C\x02\x00\x00\x02\x00\x02", 7));
    EXPECT_EQ(bare.back(), 0);

    EXPECT_TRUE(TIEIPTCInfoList().SaveToBlock(true).empty());
}

TEST(IptcBlock, ExtendedLengthRecordRoundTrip) {
    TIEIPTCInfoList list;
    std::string big(40000, 'q');
    big[0] = '\x1C';  // the tag byte inside data must not confuse the reader
    list.AddRecord(2, 120, int(big.size()), big.data());
    list.AddRecord(2, 5, 5, "title");
    const auto block = list.SaveToBlock(true);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 26, block.begin() + 35),
              (std::vector<uint8_t>{0x1C, 2, 120, 0x80, 0x04, 0x00, 0x00, 0x9C, 0x40}));

    TIEIPTCInfoList back;
    back.SetChanged(true);
    ASSERT_TRUE(back.LoadFromBlock(block.data(), int(block.size())));
    EXPECT_FALSE(back.Changed());
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.DataLength(0), 40000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Data(0)), 40000), big);
    EXPECT_EQ(back.DataSet(1), 5);
    EXPECT_EQ(back.StringItem(1), "title");
}

TEST(IptcBlock, ReadingStopsAtTheLastCompleteRecordAndSkipsOtherResources) {
    // Another resource first, then the IPTC resource whose size field holds
    // the record tag byte (0x1C); the last record claims more than remains.
    std::string block("Photoshop 3.0", 13);
    block += '\0';
    block += std::string("8BIM\x03\xED\0\0\0\0\0\x10", 12) + std::string(16, '\x01');
    std::string records = std::string("\x1C\x02\x78\x00\x02hi", 7) + std::string("\x1C\x02\x05\x00\x09" "abc", 8);
    block += std::string("8BIM\x04\x04\0\0\0\0\x1C\x05", 12);
    block += records;
    TIEIPTCInfoList list;
    ASSERT_TRUE(list.LoadFromBlock(block.data(), int(block.size())));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.DataSet(0), 120);
    EXPECT_EQ(list.StringItem(0), "hi");

    EXPECT_FALSE(list.LoadFromBlock("", 0));
    EXPECT_FALSE(list.LoadFromBlock("no records", 10));
    EXPECT_EQ(list.Count(), 0);
}

TEST(IptcBlock, CorpusFileMatchesExiftool) {
    const std::string jpeg = ReadFileBytes(TestDataDir() / "pillow/iptc.jpg");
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
    p += std::string("8BIM\x03\xED\x03" "abc\0\0\0\x10", 14);  // odd name: 1 + 3 bytes, even already
    const size_t data = p.size();
    p += std::string(16, '\x7F');
    std::vector<uint8_t> bytes(p.begin(), p.end());
    ASSERT_TRUE(UpdateResolutionResourceBytes(bytes.data(), int(bytes.size()), 300, 72));
    const std::vector<uint8_t> expected = {0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x00, 0x48, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + data, bytes.end()), expected);

    // A resource with a data size below 16 is left alone.
    std::string small = std::string("8BIM\x03\xED\0\0\0\0\0\x08", 12) + std::string(16, '\x7F');
    std::vector<uint8_t> s(small.begin(), small.end());
    EXPECT_FALSE(UpdateResolutionResourceBytes(s.data(), int(s.size()), 300, 300));
    EXPECT_EQ(std::string(s.begin(), s.end()), small);
}

TEST(XmpBlock, RecognisedOnlyFromThirtyBytes) {
    const std::string id = "http://ns.adobe.com/xap/1.0/";
    const std::string shortOne = id + '\0';  // 29 bytes
    const std::string one = id + '\0' + "<";
    EXPECT_FALSE(IsXmpBlock(reinterpret_cast<const uint8_t*>(shortOne.data()), int(shortOne.size())));
    EXPECT_TRUE(IsXmpBlock(reinterpret_cast<const uint8_t*>(one.data()), int(one.size())));
    TIOParamsVals params;
    params.SetXmpPacket("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    const auto block = BuildXmpBlock(params);
    ASSERT_EQ(block.size(), 29 + params.xmpPacket.size());
    EXPECT_EQ(block[28], 0);
    TIOParamsVals back;
    ASSERT_TRUE(ReadXmpBlock(block.data(), int(block.size()), back));
    EXPECT_EQ(back.xmpPacket, params.xmpPacket);
}

TEST(SortMarkers, OrdersByCodeWithIccChunksBySequenceAndExifFirst) {
    TIEMarkerList m;
    auto add = [&](uint8_t code, const std::string& p) { m.AddMarker(code, p.data(), int(p.size())); };
    add(0xFE, "comment");
    add(0xE2, IccChunk(2, 3, "b"));
    add(0xED, "Photoshop");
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
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.MarkerData(3 + i)[12], i + 1);
}

TEST(SortMarkers, FollowsTheQuicksortExactlyForEqualCodes) {
    // Three COM markers and an APP1 before them: the pivot exchange moves
    // equal entries; the order below is the sort's own, which decides the
    // file layout.
    TIEMarkerList m;
    for (const char* p : {"c1", "c2", "c3"}) m.AddMarker(0xFE, p, 2);
    m.AddMarker(0xE1, "x", 1);
    m.SortMarkers();
    std::vector<std::string> order;
    for (int i = 0; i < m.Count(); ++i) order.emplace_back(reinterpret_cast<const char*>(m.MarkerData(i)), m.MarkerLength(i));
    // lo=0 hi=3 pivot at 1 (c2): i stops at 0 (c1 !< c2), j stops at 3 (x < c2)
    // -> exchange 0,3: [x c2 c3 c1]; i=1 j=2: i stops at 1 (pivot), j: c3 !> c2
    // stops at 2 -> exchange 1,2, pivot moves to 2: [x c3 c2 c1]; i=2 j=1 ends;
    // lo..j = 0..1 sorted (x < c3), then lo=2: [c2 c1] with pivot c2 swaps once more.
    EXPECT_EQ(order, (std::vector<std::string>{"x", "c3", "c1", "c2"}));
}

TEST(JpegMessages, TableTextsWithPlaceholdersAsQuestionMarks) {
    jpeg_error_mgr err;
    jpeg_std_error(&err);
    EXPECT_EQ(quillet::detail::JpegMessageText(err, JERR_TOO_LITTLE_DATA), "Application transferred too few scanlines");
    EXPECT_EQ(quillet::detail::JpegMessageText(err, JERR_NO_SOI), "Not a JPEG file: starts with 0x? 0x?");
    EXPECT_EQ(quillet::detail::JpegMessageText(err, JWRN_JPEG_EOF), "Premature end of JPEG file");
    EXPECT_EQ(quillet::detail::JpegMessageText(err, -1), "Corrupted");
    EXPECT_EQ(quillet::detail::JpegMessageText(err, err.last_jpeg_message + 1), "Corrupted");
    EXPECT_EQ(quillet::detail::JpegMessageText(err, 100000), "Corrupted");
}
