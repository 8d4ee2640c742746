// Bytes a JPEG carries that the picture does not describe, through whole
// runs: payloads split over several segments of one code, and what follows
// the end-of-image marker (agency captions, a multi-picture file's extras).
// Judged byte for byte and by exiftool.
#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/jpeg/JpegReader.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TImageIO.h"
#include "tests/jpeg/JpegRunSupport.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

// Borders one file in a folder of its own; returns the file afterwards.
std::string RunOver(const std::string& bytes, const TempDir& dir) {
    // Every call writes the same photo.JPG, so within one test directory a second call replaces
    // the first file.
    std::filesystem::create_directories(dir / "run");
    WriteFileBytes(dir / "run" / "photo.JPG", bytes);
    TBorderSettings s;
    s.left = 2;
    s.uniform = true;
    TRun run(s);
    // Exactly one file must be processed, or the returned bytes are not the run's output.
    const TRunSummary sum = run.Go(dir / "run");
    EXPECT_EQ(sum.processed, 1);
    return ReadFileBytes(dir / "run" / "photo.JPG");
}

std::vector<std::string> PayloadsOf(const std::string& jpeg, uint8_t code) {
    std::vector<std::string> out;
    for (const TSegment& s : JpegSegments(jpeg))
        if (s.code == code) out.push_back(s.payload);
    return out;
}

// exiftool's report of some tag groups, one "[group] name : value" a line.
std::string Exiftool(const std::string& tags, const std::string& bytes, const TempDir& dir) {
    // Each call overwrites judge.jpg. -a keeps duplicate tags and -G1 prefixes each tag with its
    // group, so two reports are equal only if every tag and value matches.
    WriteFileBytes(dir / "judge.jpg", bytes);
    return RunCommand("exiftool -a -G1 -s " + tags + " " + Quote(dir / "judge.jpg"));
}

std::string Filler(char seed, size_t n) {
    std::string s(n, '\0');
    // Each byte is seed + 7i, wrapping at 256; 'a' gives 'a', 'h', 'o' and so on. Different seeds
    // keep the segments distinct.
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + i * 7);
    return s;
}

// The least significant byte comes first, so 0x01020304 gives the bytes 04 03 02 01.
std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A Photo Mechanic trailer: IPTC-style records, their size and "cbipcbbl".
std::string PhotoMechanicTrailer() {
    const std::string records = IptcRecord(221, Be32(1)) + IptcRecord(222, Be32(3)) + IptcRecord(223, Be32(4));
    // The records are followed by their total size as a big-endian 32-bit value and then the
    // 8-byte tag.
    return records + Be32(uint32_t(records.size())) + "cbipcbbl";
}

// An AFCP trailer holding IPTC, starting at file offset start: header,
// one directory entry, the data, and the end record pointing back.
std::string AfcpTrailer(uint32_t start) {
    const std::string iptc = IptcRecord(0, Be16(2)) + IptcRecord(120, "Harbour at dawn") + IptcRecord(25, "boats") +
                             IptcRecord(25, "fog");
    // The header is 12 bytes and the single directory entry another 12, so the IPTC data begins at
    // start + 24. The offsets are file offsets, so start must be the trailer's real position in
    // the file. The end record repeats start.
    return "AXS!" + Be16(1) + Be16(1) + Be32(0) + "IPTC" + Be32(uint32_t(iptc.size())) + Be32(start + 24) + iptc +
           "AXS!" + Be32(start) + Be32(0);
}

}  // namespace

TEST(CarriedBytesRun, SegmentsOfOneCodeComeBackInTheirFileOrder) {
    // Three FlashPix segments of different lengths, a Photoshop block split
    // in the middle of its caption (the resources only parse joined), and a
    // JUMBF box over two APP11 segments, interleaved in the file.
    const std::vector<std::string> fpxr = {std::string("FPXR\0\0\x01", 7) + Filler('a', 40),
                                           std::string("FPXR\0\0\x02", 7) + Filler('b', 300),
                                           std::string("FPXR\0\0\x02", 7) + Filler('c', 7)};
    const std::string caption(180, 'w');
    const std::string body =
        PhotoshopResource(0x0404, IptcRecord(0, Be16(2)) + IptcRecord(120, "Long caption " + caption) +
                                      IptcRecord(25, "boats") + IptcRecord(25, "fog")) +
        PhotoshopResource(0x03ED, ResolutionResourceData(300));  // the run's 300 dpi: unchanged
    // This splits the caption 90 bytes into its 180 'w's, so neither segment holds a whole
    // resource.
    const size_t cut = body.find(caption) + 90;
    const std::vector<std::string> photoshop = {PhotoshopSegment(body, 0, cut), PhotoshopSegment(body, cut, body.size())};
    const std::vector<std::string> jumbf = {"JP" + Be16(1) + Be32(1) + Be32(90) + "jumb" + Filler('j', 60),
                                            "JP" + Be16(1) + Be32(2) + Filler('k', 30)};
    const std::string original = InsertSegmentsAfterApp0(
        CjpegGradient(40, 30), {{0xE2, fpxr[0]}, {0xEB, jumbf[0]}, {0xE2, fpxr[1]}, {0xED, photoshop[0]},
                                {0xED, photoshop[1]}, {0xEB, jumbf[1]}, {0xE2, fpxr[2]}});
    TempDir dir;
    const std::string iptcBefore = Exiftool("-IPTC:all -Photoshop:all", original, dir);
    ASSERT_NE(iptcBefore.find(caption), std::string::npos) << "exiftool reads the joined block: " << iptcBefore;

    const std::string after = RunOver(original, dir);
    // The run must have rewritten the file; the payloads of each code must still come back
    // unchanged and in the same order.
    ASSERT_NE(after, original);
    EXPECT_EQ(PayloadsOf(after, 0xE2), fpxr);
    EXPECT_EQ(PayloadsOf(after, 0xED), photoshop);
    EXPECT_EQ(PayloadsOf(after, 0xEB), jumbf);
    // exiftool's IPTC and Photoshop report must match the original's exactly.
    EXPECT_EQ(Exiftool("-IPTC:all -Photoshop:all", after, dir), iptcBefore);
}

TEST(CarriedBytesRun, TrailerFollowsTheNewEndMarkerUnchanged) {
    const std::string jpeg = CjpegGradient(40, 30);
    const std::string photoMechanic = PhotoMechanicTrailer();
    struct Case {
        const char* what;
        std::string trailer;
        const char* tags;  // what exiftool reads from it; empty for none
    } cases[] = {
        {"bytes by hand, marker-like ones too",
         std::string("\xFF\xD8\xFF\xE1\0\x10not a picture\xFF\xD9", 21) + Filler('t', 3000) + std::string(9, '\0'),
         ""},
        {"Photo Mechanic and AFCP captions",
         photoMechanic + AfcpTrailer(uint32_t(jpeg.size() + photoMechanic.size())), "-IPTC:all -PhotoMechanic:all"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string original = jpeg + c.trailer;
        const std::string after = RunOver(original, dir);
        bool ended = false;
        const std::string tail = BytesAfterEndMarker(after, &ended);
        EXPECT_TRUE(ended) << c.what;
        EXPECT_EQ(tail, c.trailer) << c.what;
        // The bytes before the trailer must differ from the input picture, which shows it was
        // encoded anew rather than copied.
        EXPECT_NE(after.substr(0, after.size() - c.trailer.size()), jpeg) << c.what << ": not re-encoded";
        WriteFileBytes(dir / "after.jpg", after);
        EXPECT_TRUE(DecodeWithDjpeg(dir / "after.jpg").ok) << c.what;
        // The hand-made case has no tags, so the exiftool comparison is skipped for it.
        if (*c.tags) {
            const std::string before = Exiftool(c.tags, original, dir);
            ASSERT_NE(before.find("Harbour at dawn"), std::string::npos) << before;
            ASSERT_NE(before.find("Rating"), std::string::npos) << before;
            EXPECT_EQ(Exiftool(c.tags, after, dir), before) << c.what;
        }
    }
}

TEST(CarriedBytesRun, PicturesOfAMultiPictureIndexGoTheRestOfTheTrailerStays) {
    // The index stands after the JFIF header, so its TIFF header lies at
    // SOI + APP0 + marker and length + "MPF\0".
    const std::string bare = CjpegGradient(48, 32), second = CjpegGradient(16, 12);
    // Bytes 4 and 5 hold the big-endian APP0 length; adding 2 for the marker gives the whole APP0
    // segment.
    const size_t app0 = 2 + ((size_t(uint8_t(bare[4])) << 8) | uint8_t(bare[5]));
    const std::string before = Filler('p', 33), after = Filler('q', 500);
    // The index size does not depend on the entry values, so a dummy index of two entries measures
    // it.
    const size_t indexSize = MultiPictureIndex(false, {{0, 0}, {0, 0}}).size();
    // The primary picture is the bare picture plus the APP2 marker and length (4 bytes) plus the
    // index.
    const size_t primarySize = bare.size() + 4 + indexSize;
    // The TIFF header lies past SOI (2), APP0, the APP2 marker and length (4) and "MPF\0" (4). The
    // second picture's offset is counted from there, which is why tiffHeader is subtracted.
    const size_t tiffHeader = 2 + app0 + 4 + 4;
    const std::string index = MultiPictureIndex(
        false, {{uint32_t(primarySize), 0}, {uint32_t(second.size()), uint32_t(primarySize + before.size() - tiffHeader)}});
    const std::string primary = InsertSegmentsAfterApp0(bare, {{0xE2, index}});
    ASSERT_EQ(primary.size(), primarySize);
    const std::string original = primary + before + second + after;
    TempDir dir;
    WriteFileBytes(dir / "mpo.jpg", original);
    ASSERT_TRUE(RunCommand("exiftool -b -MPImage2:PreviewImage " + Quote(dir / "mpo.jpg")) == second)
        << "the index points at the second picture";

    const std::string out = RunOver(original, dir);
    // The second picture is removed from the trailer, and the filler bytes before and after it
    // stay, joined.
    EXPECT_EQ(BytesAfterEndMarker(out), before + after);
    EXPECT_EQ(Exiftool("-MPF:all", out, dir), "") << "the index is not written back";
}

TEST(JpegTrailer, KeptOnlyByWholeFileLoadsThatReachTheEndMarker) {
    const std::string jpeg = CjpegGradient(24, 16), trailer = "caption trailer \xFF\xD9 end";
    struct Case {
        const char* what;
        std::string bytes;
        bool readMetadata, parametersOnly;
        std::string expected;
    } cases[] = {
        {"file load", jpeg + trailer, true, false, trailer},
        {"junk before the start", std::string(20, 'x') + jpeg + trailer, true, false, trailer},
        {"parameters only", jpeg + trailer, true, true, ""},
        {"strip of a TIFF file", jpeg + trailer, false, false, ""},
        {"no end marker", jpeg.substr(0, jpeg.size() - 2) + trailer.substr(0, 8), true, false, ""},
    };
    for (const Case& c : cases) {
        TIEMemoryStream s(c.bytes.data(), int64_t(c.bytes.size()));
        TIEBitmap bmp;
        TIOParamsVals params;
        bool abort = false;
        TProgressRec rec;
        rec.Aborting = &abort;
        TJpegReadOptions options;
        options.readMetadata = c.readMetadata;
        options.parametersOnly = c.parametersOnly;
        (void)ReadJpeg(s, bmp, options, rec, params);
        EXPECT_EQ(std::string(params.jpeg.jpegTrailer.begin(), params.jpeg.jpegTrailer.end()), c.expected) << c.what;
    }
    // A file load replaces the trailer of the image before.
    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(LoadJpegBytes(jpeg + trailer, bmp, params).aborted);
    TIEMemoryStream plain(jpeg.data(), int64_t(jpeg.size()));
    bool abort = false;
    TProgressRec rec;
    rec.Aborting = &abort;
    // Reading a picture without a trailer into the same params must empty the trailer left by the
    // earlier load.
    ASSERT_TRUE(ReadJpeg(plain, bmp, TJpegReadOptions{}, rec, params).Loaded());
    EXPECT_TRUE(params.jpeg.jpegTrailer.empty());
}

TEST(JpegTrailer, FramedStreamBlockEndsItAndASavedBlockHoldsIt) {
    // The formats are registered only when none are registered yet.
    if (IEFileFormats().empty()) IERegisterBuiltinFileFormats();
    IERegisterBuiltinCodecs();
    const std::string jpeg = CjpegGradient(16, 16), trailer = "after the end marker";
    const std::string block = jpeg + trailer;
    // The frame is an 8-byte tag, a little-endian 32-bit block length, the block itself, and then
    // the next block.
    const std::string framed = std::string("JFIF\0\0\0\0", 8) + Le32(uint32_t(block.size())) + block + "next block";
    TIEMemoryStream in(framed.data(), int64_t(framed.size()));
    TImageIO io(nullptr);
    ASSERT_TRUE(io.LoadStream(in));
    EXPECT_EQ(std::string(io.Params().jpeg.jpegTrailer.begin(), io.Params().jpeg.jpegTrailer.end()), trailer);
    // Loading stops at the frame's end, 12 + block size, so "next block" is neither read nor taken
    // into the trailer.
    EXPECT_EQ(in.Position(), int64_t(12 + block.size()));

    io.SetStreamHeaders(true);
    TIEMemoryStream out;
    io.SaveStream(out, 3);
    ASSERT_FALSE(io.Aborting());
    const std::string saved(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size()));
    ASSERT_GT(saved.size(), 12u);
    // Bytes 8 to 11 of the saved frame hold the length of everything after the 12-byte header, the
    // trailer included.
    EXPECT_EQ(saved.substr(8, 4), Le32(uint32_t(saved.size() - 12))) << "the block's length covers the trailer";
    EXPECT_EQ(BytesAfterEndMarker(saved.substr(12)), trailer);
}
