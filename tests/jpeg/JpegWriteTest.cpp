// Encoding: settings from the record, marker layout, ICC re-chunking and
// metadata survival, judged by djpeg, ImageMagick and exiftool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstring>
#include <sstream>

#include "codecs/jpeg/JpegReader.h"
#include "codecs/jpeg/JpegWriter.h"
#include "imaging/TIEGlobalSettings.h"
#include "imageio/TIEMemoryStream.h"
#include "imaging/TIEICC.h"
#include "platform/colour/IEColorService.h"
#include "tests/jpeg/JpegTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

// Reads a named file from the pillow test data as raw bytes.
std::string Corpus(const std::string& name) { return ReadFileBytes(TestDataDir() / "pillow" / name); }

// Left half red, right half blue, a green band at the bottom.
void Paint(TIEBitmap& bmp, int w, int h) {
    ASSERT_TRUE(bmp.Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.GetRow(y);
        for (int x = 0; x < w; ++x) {
            // For a width of 64, x 0..31 gets the first colour and 32..63 the second; the last 8
            // rows are overwritten with green.
            TRGB c = x < w / 2 ? TRGB{0, 0, 255} : TRGB{255, 0, 0};
            if (y >= h - 8) c = TRGB{0, 255, 0};
            // Bytes go into the row blue first, then green, then red, the order the tests later
            // reverse when reading our own bitmaps.
            row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
        }
    }
}

// djpeg reads from a file, so the bytes are written first; calls with the default name overwrite
// each other.
TPnm Djpeg(const std::string& jpeg, TempDir& dir, const std::string& name = "out.jpg") {
    WriteFileBytes(dir / name, jpeg);
    return DecodeWithDjpeg(dir / name);
}

// Sample of the decoded image at (x, y): R, G, B.
std::array<int, 3> At(const TPnm& p, int x, int y) {
    // The offset is (y * width + x) * channels; for (8, 8) in a 64-wide RGB image that is (512 +
    // 8) * 3 = 1560.
    const size_t i = (size_t(y) * p.width + x) * p.channels;
    // A gray sample is repeated three times so callers can compare gray and colour results the
    // same way.
    if (p.channels == 1) return {p.samples[i], p.samples[i], p.samples[i]};
    return {p.samples[i], p.samples[i + 1], p.samples[i + 2]};
}

// Passes only when every channel is within tol of its counterpart; a single channel off fails the
// whole pixel.
bool Near(std::array<int, 3> a, std::array<int, 3> b, int tol) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tol) return false;
    return true;
}

// Keeps only APPn (0xE0..0xEF) and COM (0xFE) codes in file order, up to the first SOS, so marker
// layout can be compared without tables or frame headers.
std::vector<uint8_t> Codes(const std::string& jpeg) {
    std::vector<uint8_t> c;
    for (const TSegment& s : JpegSegments(jpeg))
        if ((s.code >= 0xE0 && s.code <= 0xEF) || s.code == 0xFE) c.push_back(s.code);
    return c;
}

// A valid profile of exactly size bytes: the library's sRGB with padding
// at the end and the header's size field set to match.
std::vector<uint8_t> PaddedProfile(size_t size) {
    std::vector<uint8_t> p = IECmsSRGBProfileBytes();
    // Zero padding at the end lengthens the bytes without touching the tag table, so the profile
    // still opens.
    p.resize(size, 0);
    // The first four header bytes are the profile size, big-endian: 70000 gives 00 01 11 70.
    p[0] = uint8_t(size >> 24), p[1] = uint8_t(size >> 16), p[2] = uint8_t(size >> 8), p[3] = uint8_t(size);
    return p;
}

}  // namespace

TEST(WriteJpeg, DefaultsGiveYCbCr2x2Quality80WithJfifDensity) {
    TIEBitmap bmp;
    Paint(bmp, 64, 48);
    TIOParamsVals params;
    params.SetDpiX(150);
    params.SetDpiY(75);
    // Starting at true proves the writer clears the flag on success instead of leaving it alone.
    bool aborted = true;
    const std::string jpeg = SaveJpegBytes(bmp, params, &aborted);
    ASSERT_FALSE(aborted);
    const TFrameInfo f = JpegFrame(jpeg);
    EXPECT_EQ(f.sof, 0xC0);
    EXPECT_EQ(f.components, 3);
    // Sampling 2x2 on component 0 means the chroma planes are halved in both directions.
    EXPECT_EQ(f.h0, 2);
    EXPECT_EQ(f.v0, 2);
    const auto segs = JpegSegments(jpeg);
    ASSERT_FALSE(segs.empty());
    ASSERT_EQ(segs[0].code, 0xE0);
    EXPECT_EQ(segs[0].payload.substr(0, 5), std::string("JFIF\0", 5));
    // Bytes 5 and 6 of a JFIF payload hold the version, so the unit byte starts at 7, followed by
    // the two-byte X and Y densities.
    EXPECT_EQ(segs[0].payload.substr(7, 5), std::string("\x01\x00\x96\x00\x4B", 5));  // unit 1, 150 x 75
    EXPECT_EQ(Codes(jpeg), (std::vector<uint8_t>{0xE0})) << "no Adobe marker for YCbCr";
    // Quality 80 scales the standard luminance table to 40 %: its first entry 16 becomes 6.
    for (const TSegment& s : segs)
        if (s.code == 0xDB) {
            // payload[0] is the DQT precision/table-id byte, so payload[1] is the first table
            // entry.
            EXPECT_EQ(uint8_t(s.payload[1]), 6);
            break;
        }
    TempDir dir;
    const TPnm p = Djpeg(jpeg, dir);
    ASSERT_TRUE(p.ok);
    // (8, 8) is in the red half, (56, 8) in the blue half, and (30, 45) in the green band of the
    // last 8 rows.
    EXPECT_TRUE(Near(At(p, 8, 8), {255, 0, 0}, 12));
    EXPECT_TRUE(Near(At(p, 56, 8), {0, 0, 255}, 12));
    EXPECT_TRUE(Near(At(p, 30, 45), {0, 255, 0}, 12));

    // dpi 0 means the global default.
    TIOParamsVals zero;
    const std::string j2 = SaveJpegBytes(bmp, zero);
    // An empty record's zero dpi is replaced by the global default in the JFIF density.
    EXPECT_EQ(JpegSegments(j2)[0].payload.substr(7, 5), std::string("\x01\x01\x2C\x01\x2C", 5));
}

TEST(WriteJpeg, ColourSpacesKeepRedRedAndBlueBlue) {
    struct Case {
        TIOJPEGColorSpace space;
        int components;
        std::vector<uint8_t> app;
    } cases[] = {
        {jcYCbCr, 3, {0xE0}},
        {jcRgb, 3, {0xEE}},
        {jcGray, 1, {0xE0}},
        {jcCmyk, 4, {0xE0, 0xEE}},
        {jcYcck, 4, {0xEE}},
        {static_cast<TIOJPEGColorSpace>(9), 3, {0xEE}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        TIEBitmap bmp;
        Paint(bmp, 64, 48);
        TIOParamsVals params;
        params.jpeg.jpegColorSpace = c.space;
        const std::string jpeg = SaveJpegBytes(bmp, params);
        EXPECT_EQ(JpegFrame(jpeg).components, c.components) << int(c.space);
        // 0xEE is the Adobe APP14. YCbCr and gray get only JFIF, RGB and YCCK only Adobe, and CMYK
        // both.
        EXPECT_EQ(Codes(jpeg), c.app) << int(c.space);
        if (c.components == 4) {
            // djpeg cannot write CMYK; ImageMagick judges the colours.
            WriteFileBytes(dir / "cmyk.jpg", jpeg);
            int status = 0;
            const std::string rgb =
                RunCommand("convert " + Quote(dir / "cmyk.jpg") + " -colorspace sRGB -depth 8 rgb:- 2>/dev/null", &status);
            // Raw rgb output must be exactly width * height * 3 bytes; anything else means convert
            // failed.
            ASSERT_EQ(rgb.size(), 64u * 48 * 3) << int(c.space);
            // Wrapping the raw bytes in a TPnm lets At and Near judge them like djpeg output.
            TPnm p{64, 48, 3, std::vector<uint8_t>(rgb.begin(), rgb.end()), true};
            EXPECT_TRUE(Near(At(p, 8, 8), {255, 0, 0}, 16)) << int(c.space);
            EXPECT_TRUE(Near(At(p, 56, 8), {0, 0, 255}, 16)) << int(c.space);
            // Our reader brings it back the same way.
            TIEBitmap back;
            TIOParamsVals bp;
            ASSERT_FALSE(LoadJpegBytes(jpeg, back, bp).aborted);
            EXPECT_EQ(bp.jpeg.jpegColorSpace, c.space);
            const uint8_t* px = back.GetRow(8) + 3 * 8;
            // Our bitmap stores blue first, so the bytes are reversed to compare as R, G, B.
            EXPECT_TRUE(Near({px[2], px[1], px[0]}, {255, 0, 0}, 16));
            // djpeg is not used for four-component files, so the loop moves to the next case.
            continue;
        }
        const TPnm p = Djpeg(jpeg, dir);
        ASSERT_TRUE(p.ok) << int(c.space);
        if (c.components == 1) {
            // Gray from the library's weights: red about 76, blue about 29.
            EXPECT_NEAR(At(p, 8, 8)[0], 76, 6);
            EXPECT_NEAR(At(p, 56, 8)[0], 29, 6);
        } else {
            EXPECT_TRUE(Near(At(p, 8, 8), {255, 0, 0}, 12)) << int(c.space);
            EXPECT_TRUE(Near(At(p, 56, 8), {0, 0, 255}, 12)) << int(c.space);
        }
    }
}

TEST(WriteJpeg, CodingSettings) {
    TIEBitmap bmp;
    Paint(bmp, 64, 48);
    TIOParamsVals base;
    const std::string plain = SaveJpegBytes(bmp, base);

    TIOParamsVals out7;
    out7.jpeg.jpegDctMethod = static_cast<TIOJPEGDctMethod>(7);  // the library's default method
    // Asking for the library's default DCT method must give byte-identical output to not asking at
    // all.
    EXPECT_EQ(SaveJpegBytes(bmp, out7), plain);
    TIOParamsVals fast;
    fast.jpeg.jpegDctMethod = jdFast;
    EXPECT_NE(SaveJpegBytes(bmp, fast), plain);

    struct Case {
        TIOJPEGChromaSubsampling s;
        int h, v;
    } cases[] = {{jsH2V1, 2, 1}, {jsH1V1, 1, 1}, {jsH2V2, 2, 2}, {static_cast<TIOJPEGChromaSubsampling>(5), 2, 2}};
    for (const Case& c : cases) {
        TIOParamsVals p;
        p.jpeg.jpegChromaSubsampling = c.s;
        const TFrameInfo f = JpegFrame(SaveJpegBytes(bmp, p));
        EXPECT_EQ(f.h0, c.h) << int(c.s);
        EXPECT_EQ(f.v0, c.v) << int(c.s);
    }

    TIOParamsVals prog;
    prog.jpeg.jpegProgressive = true;
    const std::string progressive = SaveJpegBytes(bmp, prog);
    EXPECT_EQ(JpegFrame(progressive).sof, 0xC2);
    TIEBitmap back;
    TIOParamsVals bp;
    ASSERT_FALSE(LoadJpegBytes(progressive, back, bp).aborted);
    // The reader must report the progressive mode it found, so a load and save keeps it.
    EXPECT_TRUE(bp.jpeg.jpegProgressive);

    TIOParamsVals opt;
    opt.jpeg.jpegOptimalHuffman = true;
    // Optimised Huffman tables must shrink the file compared with the standard tables.
    EXPECT_LT(SaveJpegBytes(bmp, opt).size(), plain.size());

    TIOParamsVals q;
    q.jpeg.jpegQuality = 100;  // all-ones tables; force_baseline keeps them 8-bit
    for (const TSegment& s : JpegSegments(SaveJpegBytes(bmp, q)))
        if (s.code == 0xDB) {
            // The high nibble of the DQT first byte is the precision; 0 means 8-bit entries. The
            // loop checks every table.
            EXPECT_EQ(uint8_t(s.payload[0]) >> 4, 0) << "8-bit table";
        }
}

TEST(WriteJpeg, Bilevel24BitCopyLeavesTheCallerBitmapAlone) {
    TIEBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(40, 16, ie1g));
    for (int y = 0; y < 16; ++y) {
        uint8_t* row = bmp.GetRow(y);
        // All bits zero make the row black.
        std::memset(row, 0, size_t(bmp.RowLength()));
        // Two 0xFF bytes set the first 16 bits, which the comment maps to the 16 leftmost white
        // pixels.
        row[0] = row[1] = 0xFF;  // x 0..15 white, the rest black
    }
    TIOParamsVals params;
    bool aborted = true;
    const std::string jpeg = SaveJpegBytes(bmp, params, &aborted);
    ASSERT_FALSE(aborted);
    // The writer converts a 24-bit copy, so the caller's bitmap must still be 1-bit afterwards.
    EXPECT_EQ(bmp.PixelFormat(), ie1g);
    TempDir dir;
    const TPnm p = Djpeg(jpeg, dir);
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(Near(At(p, 4, 8), {255, 255, 255}, 8));
    EXPECT_TRUE(Near(At(p, 30, 8), {0, 0, 0}, 8));
}

TEST(WriteJpeg, EmptyBitmapAndShortWritesSetTheAbortFlag) {
    TIEBitmap empty;
    TIOParamsVals params;
    bool aborted = false;
    // An empty bitmap gives no bytes and raises the abort flag, so callers can tell a failure from
    // an empty file.
    EXPECT_TRUE(SaveJpegBytes(empty, params, &aborted).empty());
    EXPECT_TRUE(aborted);

    // A stream that takes 1000 bytes and then refuses.
    class TFull : public TIEMemoryStream {
    public:
        int64_t Write(const void* b, int64_t n) override {
            // Once the total would pass 1000 bytes the write reports zero bytes written, which the
            // writer must treat as a short write.
            if (Size() + n > 1000) return 0;
            return TIEMemoryStream::Write(b, n);
        }
    } full;
    TIEBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(512, 512, ie24RGB));
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512 * 3; ++x) bmp.GetRow(y)[x] = uint8_t((x * 7) ^ (y * 13));
    bool abort = false;
    TProgressRec rec;
    rec.Aborting = &abort;
    // WriteJpeg is called directly so the custom stream and progress record can be passed.
    WriteJpeg(full, bmp, params, rec);
    EXPECT_TRUE(abort);

    // An abort asked for through the progress event stops the rows.
    TIEMemoryStream s;
    bool stop = false;
    TProgressRec r2;
    r2.Aborting = &stop;
    // Progress data and the abort flag point at the same bool, so setting it in the callback is
    // what the writer sees as an abort.
    r2.fOnProgressData = &stop;
    r2.fOnProgress = [](void* data, TObject*, int percent) {
        if (percent >= 50) *static_cast<bool*>(data) = true;
    };
    WriteJpeg(s, bmp, params, r2);
    EXPECT_TRUE(stop);
    const std::string bytes(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
    // An aborted encode must not finish the datastream with FF D9.
    EXPECT_NE(bytes.substr(bytes.size() - 2), "\xFF\xD9") << "no end marker after an abort";
}

TEST(WriteJpeg, ProfileOf70000BytesBecomesThreeChunks) {
    const std::vector<uint8_t> profile = PaddedProfile(70000);
    TIECmsProfile h = IECmsOpenProfile(profile.data(), profile.size());
    // The padded profile must open in the colour library, or the writer would not re-chunk it.
    ASSERT_NE(h, nullptr) << "the padded profile must count as valid";
    IECmsCloseProfile(h);

    TIEBitmap bmp;
    Paint(bmp, 32, 32);
    TIOParamsVals params;
    const std::string other = "FPXR\0flashpix";
    params.jpeg.jpegMarkers.AddMarker(0xE2, other.data(), int(other.size()));
    const std::string mpf("MPF\0MM\0*", 8);
    params.jpeg.jpegMarkers.AddMarker(0xE2, mpf.data(), int(mpf.size()));
    std::string oldChunk("ICC_PROFILE\0\x01\x01old", 17);
    // Three APP2 markers go in beforehand: FlashPix, an MPF index and an old one-chunk ICC
    // profile. Only FlashPix must survive.
    params.jpeg.jpegMarkers.AddMarker(0xE2, oldChunk.data(), int(oldChunk.size()));
    params.GetInputProfile()->LoadFromBuffer(profile.data(), profile.size());
    const std::string jpeg = SaveJpegBytes(bmp, params);

    std::vector<std::string> app2;
    for (const TSegment& s : JpegSegments(jpeg))
        if (s.code == 0xE2) app2.push_back(s.payload);
    ASSERT_EQ(app2.size(), 4u) << "three chunks and the FlashPix payload; no MPF index, no old chunk";
    size_t data = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(app2[i].substr(0, 12), std::string("ICC_PROFILE\0", 12));
        // Byte 12 of an ICC_PROFILE chunk is its 1-based sequence number, and byte 13 the total
        // chunk count.
        EXPECT_EQ(uint8_t(app2[i][12]), i + 1);
        EXPECT_EQ(uint8_t(app2[i][13]), 3);
        data += app2[i].size() - 14;
    }
    // Chunks hold 32000 data bytes each, so 70000 splits as 32000 + 32000 + 6000.
    EXPECT_EQ(app2[0].size() - 14, 32000u);
    EXPECT_EQ(app2[2].size() - 14, 6000u);
    EXPECT_EQ(data, 70000u);
    // The FlashPix payload follows the three new ICC chunks.
    EXPECT_EQ(app2[3].substr(0, 4), "FPXR");

    // exiftool reassembles the same profile.
    TempDir dir;
    WriteFileBytes(dir / "icc.jpg", jpeg);
    const std::string icc = RunCommand("exiftool -b -ICC_Profile " + Quote(dir / "icc.jpg"));
    EXPECT_EQ(icc, std::string(profile.begin(), profile.end()));
}

TEST(WriteJpeg, InvalidOrAppliedProfilesLeaveTheApp2MarkersAsTheyAre) {
    TIEBitmap bmp;
    Paint(bmp, 16, 16);
    const std::string chunk("ICC_PROFILE\0\x01\x01not a profile", 27);
    for (bool applied : {false, true}) {
        TIOParamsVals params;
        params.jpeg.jpegMarkers.AddMarker(0xE2, chunk.data(), int(chunk.size()));
        if (applied) {
            const std::vector<uint8_t>& p = IECmsSRGBProfileBytes();
            params.GetInputProfile()->LoadFromBuffer(p.data(), p.size());
            params.inputProfile->SetApplied(true);
        } else {
            // Four junk bytes make an invalid profile, which must not replace the existing chunk.
            params.GetInputProfile()->LoadFromBuffer(reinterpret_cast<const uint8_t*>("junk"), 4);
        }
        const std::string jpeg = SaveJpegBytes(bmp, params);
        int n = 0;
        for (const TSegment& s : JpegSegments(jpeg))
            if (s.code == 0xE2) {
                ++n;
                EXPECT_EQ(s.payload, chunk);
            }
        // In both the invalid and the applied case, exactly the original APP2 is written, byte for
        // byte.
        EXPECT_EQ(n, 1) << applied;
    }
    // Without any profile the record gains an empty one.
    TIOParamsVals none;
    SaveJpegBytes(bmp, none);
    ASSERT_TRUE(none.inputProfile);
    // Saving with no profile leaves an empty profile object in the record as a side effect.
    EXPECT_TRUE(none.inputProfile->IsEmpty());
}

TEST(WriteJpeg, MarkerLayoutAfterLoad) {
    // app13.jpg carries an Adobe APP14 that must not come back for YCbCr.
    TIEBitmap bmp;
    TIOParamsVals params;
    std::string src = "\xFF\xD8" + Corpus("hopper.jpg").substr(20);  // hopper's own JFIF out, its COM kept
    // Each insert goes right after SOI, so the calls run in reverse: the file reads APP0, Exif
    // APP1, XMP APP1, APP13, APP14, then hopper's rest.
    src = InsertSegmentAfterSoi(src, 0xEE, std::string("Adobe\0d\0\0\0\0\x01", 12));
    src = InsertSegmentAfterSoi(src, 0xED, std::string("Photoshop 3.0\0", 14) + std::string("8BIM\x04\x04\0\0\0\0\0\x08\x1C\x02\x78\0\x03" "abc", 20));
    src = InsertSegmentAfterSoi(src, 0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>", 66));
    src = InsertSegmentAfterSoi(src, 0xE1, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16));
    src = InsertSegmentAfterSoi(src, 0xE0, std::string("JFIF\0\x01\x01\x01\0\x48\0\x48\0\0", 14));  // first APP0
    ASSERT_FALSE(LoadJpegBytes(src, bmp, params).aborted);
    // The reader must parse the one IPTC record from the APP13's 8BIM resource.
    EXPECT_EQ(params.meta.iptcRecords.Count(), 1);
    const std::string out = SaveJpegBytes(bmp, params);
    // The output keeps APP0, both APP1 and the APP13 and COM, while the Adobe APP14 is dropped
    // because the output is YCbCr.
    EXPECT_EQ(Codes(out), (std::vector<uint8_t>{0xE0, 0xE1, 0xE1, 0xED, 0xFE}));
    const auto segs = JpegSegments(out);
    EXPECT_TRUE(segs[1].payload.rfind("Exif", 0) == 0) << "EXIF first among APP1";
    EXPECT_TRUE(segs[2].payload.rfind("http://ns.adobe.com/xap/1.0/", 0) == 0);
    // The APP13 went back as it was read (the list was not changed).
    EXPECT_NE(segs[3].payload.find("\x1C\x02\x78\0\x03" "abc"), std::string::npos);

    // A changed IPTC list is rebuilt into the APP13 marker.
    params.meta.iptcRecords.AddRecord(2, 5, 4, "name");
    const std::string rebuilt = SaveJpegBytes(bmp, params);
    for (const TSegment& s : JpegSegments(rebuilt))
        if (s.code == 0xED) {
            // The expected bytes follow the IPTC layout: 0x1C, record 2, dataset 5, two-byte
            // length 4, then "name".
            EXPECT_NE(s.payload.find("\x1C\x02\x05\0\x04name"), std::string::npos);
        }

    // A copied record (its list flagged changed by the copy) keeps the block as read.
    TIOParamsVals copy;
    TIOParamsVals fresh;
    ASSERT_FALSE(LoadJpegBytes(src, bmp, fresh).aborted);
    // Assign flags the copy's list as changed, yet the block must still be written as read, since
    // its content is unchanged.
    copy.Assign(fresh);
    ASSERT_TRUE(copy.meta.iptcRecords.Changed());
    const std::string ps = std::string("8BIM\x04\x04\0\0\0\0\0\x08\x1C\x02\x78\0\x03" "abc", 20);
    for (const TSegment& s : JpegSegments(SaveJpegBytes(bmp, copy)))
        if (s.code == 0xED) {
            EXPECT_EQ(s.payload, std::string("Photoshop 3.0\0", 14) + ps);
        }
    // An emptied list removes it.
    params.meta.iptcRecords.Clear();
    // An empty IPTC list drops the APP13 marker altogether, leaving the rest of the layout intact.
    EXPECT_EQ(Codes(SaveJpegBytes(bmp, params)), (std::vector<uint8_t>{0xE0, 0xE1, 0xE1, 0xFE}));
}

TEST(WriteJpeg, RefreshUpdatesResolutionXmpAndAnnotations) {
    TIOParamsVals params;
    // One APP13 holds a resolution resource whose 16 data bytes are zero, so any nonzero value
    // below comes from the refresh.
    std::string ps = std::string("Photoshop 3.0\0", 14) + std::string("8BIM\x03\xED\0\0\0\0\0\x10", 12) + std::string(16, '\0');
    params.jpeg.jpegMarkers.AddMarker(0xED, ps.data(), int(ps.size()));
    const std::string oldXmp("http://ns.adobe.com/xap/1.0/\0<old/>", 36);
    params.jpeg.jpegMarkers.AddMarker(0xE1, oldXmp.data(), int(oldXmp.size()));
    params.SetDpiX(200);
    params.SetDpiY(100);
    params.SetXmpPacket("<new/>");
    params.meta.annotationBlock.SetBytes("note", 4);
    // The refresh alone rewrites the marker list from the record; no encode happens here.
    RefreshJpegMarkers(params);
    const TIEMarkerList& m = params.jpeg.jpegMarkers;
    std::string dump;
    for (int i = 0; i < m.Count(); ++i)
        dump += std::to_string(m.MarkerType(i)) + ":" + std::string(reinterpret_cast<const char*>(m.MarkerData(i)), m.MarkerLength(i)) + "|";
    // The expected three markers are the APP13, the new XMP and the annotation block.
    ASSERT_EQ(m.Count(), 3) << dump;
    // The resource data starts at 26 (14 bytes of signature plus a 12-byte resource header); the
    // vertical value sits 8 bytes further, so 35 is the low byte of its integer half.
    EXPECT_EQ(m.MarkerData(0)[26], 0x00);
    EXPECT_EQ(m.MarkerData(0)[27], 0xC8);  // 200 in the high half
    EXPECT_EQ(m.MarkerData(0)[35], 0x64);  // 100
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.MarkerData(1)), m.MarkerLength(1)),
              std::string("http://ns.adobe.com/xap/1.0/\0<new/>", 35));
    // The annotation bytes are written after the "QUILLETANNOT" prefix.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.MarkerData(2)), m.MarkerLength(2)), "QUILLETANNOTnote");
    // An empty packet removes the XMP marker.
    params.SetXmpPacket("");
    RefreshJpegMarkers(params);
    // Only the APP13 and the annotation marker remain.
    EXPECT_EQ(params.jpeg.jpegMarkers.Count(), 2);
}

TEST(WriteJpeg, GrayAndCmykFilesComeBackInTheirOwnColourSpace) {
    struct Case {
        const char* file;
        int components;
        std::vector<uint8_t> app;
        int tolerance;
    } cases[] = {
        {"hopper_gray.jpg", 1, {0xE0, 0xFE}, 6},
        {"pil_sample_cmyk.jpg", 4, {0xEE, 0xE1, 0xE1, 0xED}, 10},  // YCCK: no JFIF
    };
    TempDir dir;
    for (const Case& c : cases) {
        TIEBitmap bmp;
        TIOParamsVals params;
        ASSERT_FALSE(LoadJpegBytes(Corpus(c.file), bmp, params).aborted);
        const std::string out = SaveJpegBytes(bmp, params);
        EXPECT_EQ(JpegFrame(out).components, c.components) << c.file;
        EXPECT_EQ(Codes(out), c.app) << c.file;
        TIEBitmap back;
        TIOParamsVals bp;
        ASSERT_FALSE(LoadJpegBytes(out, back, bp).aborted);
        // The colour space read back must equal the one first loaded, so a save does not silently
        // convert.
        EXPECT_EQ(bp.jpeg.jpegColorSpace, params.jpeg.jpegColorSpace);
        double err = 0;
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width() * 3; ++x) err += std::abs(int(bmp.GetRow(y)[x]) - int(back.GetRow(y)[x]));
        EXPECT_LT(err / (bmp.Width() * bmp.Height() * 3.0), c.tolerance) << c.file;
    }
    // A real Adobe CMYK file (transform 0, written by Pillow, no JFIF
    // header) comes back as four-component CMYK with its Adobe marker and
    // still no JFIF header, colours intact.
    {
        int status = 0;
        RunCommand("/usr/bin/python3 -c \"from PIL import Image; import sys; "
                   "Image.open(sys.argv[1]).convert('CMYK').save(sys.argv[2])\" " +
                       Quote(TestDataDir() / "pillow/hopper.jpg") + " " + Quote(dir / "im.jpg"),
                   &status);
        ASSERT_EQ(status, 0);
        // Pillow's CMYK output must carry an Adobe transform of 0, which exiftool shows as
        // "Unknown (RGB or CMYK)".
        ASSERT_EQ(RunCommand("exiftool -s -s -s -ColorTransform " + Quote(dir / "im.jpg")), "Unknown (RGB or CMYK)\n");
        TIEBitmap bmp;
        TIOParamsVals params;
        ASSERT_FALSE(LoadJpegBytes(ReadFileBytes(dir / "im.jpg"), bmp, params).aborted);
        EXPECT_EQ(params.jpeg.jpegColorSpace, jcCmyk);
        const std::string out = SaveJpegBytes(bmp, params);
        EXPECT_EQ(JpegFrame(out).components, 4);
        // Output keeps the Adobe marker and the comment but gains no JFIF header, matching the
        // source.
        EXPECT_EQ(Codes(out), (std::vector<uint8_t>{0xEE, 0xFE}));  // hopper's comment carried
        WriteFileBytes(dir / "im-out.jpg", out);
        const std::string a = RunCommand("convert " + Quote(dir / "im.jpg") + " -colorspace sRGB -depth 8 rgb:-");
        const std::string b = RunCommand("convert " + Quote(dir / "im-out.jpg") + " -colorspace sRGB -depth 8 rgb:-");
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        double err = 0;
        for (size_t i = 0; i < a.size(); ++i) err += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
        // Both files are converted to sRGB by ImageMagick, and the mean byte difference must stay
        // under 4.
        EXPECT_LT(err / a.size(), 4.0);
    }
    // A CMYK image that came from no file gets both JFIF and Adobe markers.
    TIEBitmap bmp;
    Paint(bmp, 16, 16);
    TIOParamsVals cmyk;
    cmyk.jpeg.jpegColorSpace = jcCmyk;
    WriteFileBytes(dir / "c.jpg", SaveJpegBytes(bmp, cmyk));
    const std::string info = RunCommand("exiftool -s -s -s -JFIFVersion -ColorTransform -ColorComponents " + Quote(dir / "c.jpg"));
    // A CMYK image with no source file gets JFIF 1.01 and an Adobe marker with transform 0, and
    // four components.
    EXPECT_EQ(info, "1.01\nUnknown (RGB or CMYK)\n4\n");
}

TEST(WriteJpeg, MetadataSurvivesALoadAndSaveByExiftool) {
    TempDir dir;
    for (const char* name : {"iptc.jpg", "xmp_padded.jpg", "icc_profile_big.jpg", "exif-72dpi-int.jpg",
                             "pil_sample_cmyk.jpg", "pil_sample_rgb.jpg", "exif_gps.jpg", "app13.jpg"}) {
        const auto before = CopyTestDataFile(std::string("pillow/") + name, dir.path());
        TIEBitmap bmp;
        TIOParamsVals params;
        {
            // As the load front does: below 2 dpi means the default, which
            // is part of the load, not a change of the resolution.
            TIOParamsVals::TLoadScope loading(params);
            ASSERT_FALSE(LoadJpegBytes(ReadFileBytes(before), bmp, params).aborted) << name;
            if (params.dpiX < 2) params.SetDpiX(300);
            if (params.dpiY < 2) params.SetDpiY(300);
        }
        const auto after = dir / (std::string("after-") + name);
        const std::string out = SaveJpegBytes(bmp, params);
        WriteFileBytes(after, out);
        // Everything stays, every block's resolution included; the JFIF
        // header is made anew only where the file had one.
        EXPECT_THAT(MetaDiff(before, after), ::testing::IsEmpty()) << name;
        // The JFIF header is present after the save exactly when the source had one.
        EXPECT_EQ(HasJfifHeader(out), HasJfifHeader(ReadFileBytes(before))) << name;
    }
}

TEST(WriteJpeg, MarkerTooLongForAJpegSegmentIsALibraryError) {
    TIEBitmap bmp;
    Paint(bmp, 16, 16);
    TIOParamsVals ok, tooLong;
    // The segment length field counts its own two bytes, so 65533 payload bytes is the most a
    // 16-bit length allows; 65534 overflows it.
    const std::string fits(65533, 'c'), over(65534, 'c');
    ok.jpeg.jpegMarkers.AddMarker(0xFE, fits.data(), int(fits.size()));
    tooLong.jpeg.jpegMarkers.AddMarker(0xFE, over.data(), int(over.size()));
    bool aborted = true;
    const std::string jpeg = SaveJpegBytes(bmp, ok, &aborted);
    EXPECT_FALSE(aborted);
    TempDir dir;
    // The largest marker that fits must still make a file djpeg decodes.
    EXPECT_TRUE(Djpeg(jpeg, dir).ok);

    TIEMemoryStream s;
    bool abort = false;
    TProgressRec rec;
    rec.Aborting = &abort;
    // WriteJpeg is called directly because the library error surfaces as an EIEJpegException
    // rather than only an abort flag.
    try {
        WriteJpeg(s, bmp, tooLong, rec);
        FAIL() << "no exception";
    } catch (const EIEJpegException& e) {
        EXPECT_STREQ(e.what(), "Bogus marker length");
    }
    // The abort flag is raised even though the error left as an exception.
    EXPECT_TRUE(abort);
}
