// LZW, PackBits, Deflate and the predictor, judged by libtiff in both
// directions, plus the exact byte layouts and statuses of PackBits, Deflate
// and the predictor (LZW's are in LzwCodecTest).
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>

#include "codecs/tiff/PackBits.h"
#include "codecs/tiff/TIFFDeflate.h"
#include "codecs/tiff/TIFFLZW.h"
#include "codecs/tiff/TIFFPredictor.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/CodeBits.h"
#include "tests/tiff/LibtiffOracle.h"

using namespace quillet::test;

namespace {

// One row of the parameterized cross-check. compression and predictor are TIFF tag values: 1 is no
// predictor and 2 is horizontal differencing. fillOrder only affects the strips libtiff writes and
// that we decode. deflateLevel is used only by the Deflate writer. make builds a fresh image for
// each test.
struct TStripCase {
    const char* name;
    int compression;
    int predictor;
    int fillOrder;  // for libtiff's strips; ours are always written with 1
    int deflateLevel;
    TOracleImage (*make)();
};

// Fill order 2 appears only for LZW and PackBits, the two readers that take it. The predictor
// cases cover 8-bit gray, interleaved RGB and 16-bit gray. The Deflate cases vary the level and
// use both Deflate tags. Each case's name becomes its test-name suffix.
const TStripCase kStripCases[] = {
    {"lzw_smooth", COMPRESSION_LZW, 1, 1, 0, [] { return Gray8(517, 40, 1, 0); }},
    {"lzw_noise", COMPRESSION_LZW, 1, 1, 0, [] { return Gray8(300, 30, 2, 1); }},
    {"lzw_flat", COMPRESSION_LZW, 1, 1, 0, [] { return Gray8(1000, 20, 3, 2); }},
    {"lzw_fill2", COMPRESSION_LZW, 1, 2, 0, [] { return Gray8(517, 40, 4, 0); }},
    {"lzw_pairs", COMPRESSION_LZW, 1, 1, 0, DistinctPairs},
    {"lzw_rgb_pred", COMPRESSION_LZW, 2, 1, 0, [] { return Rgb8(211, 25, 5); }},
    {"lzw_gray_pred", COMPRESSION_LZW, 2, 1, 0, [] { return Gray8(333, 21, 6, 0); }},
    {"lzw_gray16_pred", COMPRESSION_LZW, 2, 1, 0, [] { return Gray16(150, 20, 7); }},
    {"packbits_smooth", COMPRESSION_PACKBITS, 1, 1, 0, [] { return Gray8(517, 40, 8, 0); }},
    {"packbits_flat", COMPRESSION_PACKBITS, 1, 1, 0, [] { return Gray8(1000, 20, 9, 2); }},
    {"packbits_noise_fill2", COMPRESSION_PACKBITS, 1, 2, 0, [] { return Gray8(300, 30, 10, 1); }},
    {"packbits_bits", COMPRESSION_PACKBITS, 1, 1, 0, [] { return TextPage(999, 40, 11); }},
    {"deflate_adobe_l0", COMPRESSION_ADOBE_DEFLATE, 1, 1, 0, [] { return Gray8(517, 40, 12, 0); }},
    {"deflate_adobe_l2_pred", COMPRESSION_ADOBE_DEFLATE, 2, 1, 2, [] { return Rgb8(211, 25, 13); }},
    {"deflate_old_l1", COMPRESSION_DEFLATE, 1, 1, 1, [] { return Gray8(300, 30, 14, 1); }},
    {"deflate_gray16_pred", COMPRESSION_DEFLATE, 2, 1, 1, [] { return Gray16(150, 20, 15); }},
};

// libtiff and our writer split images the same way, so strips line up one to one. When the height
// is not a multiple of 8, the last strip is shorter: for a height of 20, the strips hold 8, 8 and
// 4 rows.
constexpr int kRowsPerStrip = 8;

// The strip reader of the case's codec.
std::unique_ptr<TIEStripReader> MakeReader(int compression, const std::string& strip, int rowLength, int rows,
                                           int fillOrder) {
    // The case's strip reader: LZW and PackBits take the fill order, and Deflate takes the row
    // count instead. Any compression other than LZW or PackBits gets the Deflate reader, which
    // serves both COMPRESSION_DEFLATE and COMPRESSION_ADOBE_DEFLATE.
    auto* d = reinterpret_cast<const uint8_t*>(strip.data());
    const int64_t n = int64_t(strip.size());
    if (compression == COMPRESSION_LZW) return std::make_unique<TIELzwStripReader>(d, n, rowLength, fillOrder);
    if (compression == COMPRESSION_PACKBITS)
        return std::make_unique<TIEPackBitsStripReader>(d, n, rowLength, fillOrder);
    return std::make_unique<TIEDeflateStripReader>(d, n, rowLength, rows);
}

// Our decoding of one strip's rows, predictor undone; every row must be whole.
// The codec's row routine (the registered LZW routine, the PackBits row
// decoder) must give the same rows and, for PackBits, use up the strip.
std::vector<uint8_t> OurDecodeStrip(const std::string& strip, const TStripCase& c, const TOracleImage& shape,
                                    int rows, int fillOrder) {
    // Every row is exactly L bytes, so the whole strip fits in rows*L bytes.
    const int L = shape.RowBytes();
    std::vector<uint8_t> out(size_t(rows) * L);
    // First pass: the strip reader decodes all rows in one call. The row routines below must
    // reproduce these raw bytes, so the predictor is undone only afterwards.
    TStripResult r = MakeReader(c.compression, strip, L, rows, fillOrder)->ReadRows(out.data(), rows);
    EXPECT_TRUE(r.Whole()) << r.reason;
    EXPECT_EQ(r.count, rows);
    auto* d = reinterpret_cast<const uint8_t*>(strip.data());
    const int64_t n = int64_t(strip.size());
    std::vector<uint8_t> row(L);
    if (c.compression == COMPRESSION_LZW) {
        // LZW's routine keeps its decoder in state between calls. state starts null, and each call
        // must give exactly one row (count 1).
        std::unique_ptr<TIEStripReader> state;
        for (int y = 0; y < rows; ++y) {
            TStripResult one = TIFFLZWDecompress(d, n, row.data(), L, state, fillOrder);
            EXPECT_TRUE(one.Whole() && one.count == 1) << "row " << y;
            EXPECT_TRUE(std::equal(row.begin(), row.end(), out.begin() + size_t(y) * L)) << "row " << y;
        }
        // The release call frees the strip's decoder.
        EXPECT_EQ(TIFFLZWDecompress(nullptr, 0, row.data(), L, state, fillOrder).count, 0);
        // The call with null data ends the strip, and it must both return a count of 0 and reset
        // state to null.
        EXPECT_EQ(state, nullptr);
    } else if (c.compression == COMPRESSION_PACKBITS) {
        // pos is the read cursor shared across rows; each PackBitsDecodeRow call starts where the
        // last one stopped. The row decoder counts bytes, not rows, so a whole row has a count of
        // L.
        int64_t pos = 0;
        for (int y = 0; y < rows; ++y) {
            TStripResult one = PackBitsDecodeRow(row.data(), L, d, n, pos, fillOrder);
            EXPECT_TRUE(one.Whole() && one.count == L) << "row " << y;
        }
        // Once the last row is decoded, the cursor must sit exactly at the strip's end, with no
        // bytes left over.
        EXPECT_EQ(pos, n);
    }
    // Runs only for predictor 2, on the reader's output, after both row-by-row checks have
    // compared the raw decoded bytes.
    for (int y = 0; c.predictor == 2 && y < rows; ++y) {
        TStripResult p =
            UndoPredictor(out.data() + size_t(y) * L, shape.width, false, shape.bitsPerSample, shape.samplesPerPixel);
        EXPECT_TRUE(p.Whole());
    }
    return out;
}

// Our coding of one strip through the case's strip writer (LZW through its
// registered routine).
std::string OurEncodeStrip(const TStripCase& c, const TOracleImage& img, int y0, int rows) {
    // The LZW writer stays null here; the LZW routine keeps its own encoder in this variable from
    // call to call.
    const int L = img.RowBytes();
    TMemorySink sink;
    bool aborting = false;
    std::unique_ptr<TIEStripWriter> writer;
    if (c.compression == COMPRESSION_PACKBITS) writer = std::make_unique<TIEPackBitsStripWriter>(sink, aborting);
    else if (c.compression != COMPRESSION_LZW)
        writer = std::make_unique<TIEDeflateStripWriter>(sink, c.deflateLevel, aborting);
    for (int y = y0; y < y0 + rows; ++y) {
        // The row is copied because ApplyPredictor rewrites it in place, and img must stay
        // untouched for the final pixel comparison.
        std::vector<uint8_t> row(img.Row(y), img.Row(y) + L);
        if (c.predictor == 2)
            ApplyPredictor(row.data(), img.width, false, img.bitsPerSample, img.samplesPerPixel);
        if (c.compression == COMPRESSION_LZW) TIFFLZWCompress(row.data(), L, sink, writer, aborting);
        else writer->Write(row.data(), L);
    }
    if (c.compression == COMPRESSION_LZW) {
        // The call with null data ends the LZW strip and must leave writer null again. The other
        // codecs end their strip with Close.
        TIFFLZWCompress(nullptr, 0, sink, writer, aborting);
        EXPECT_EQ(writer, nullptr);
    } else {
        writer->Close();
    }
    // The writers report a failed sink write through this flag rather than a return value, as
    // ShortWriteSetsAbort shows.
    EXPECT_FALSE(aborting);
    return sink.bytes;
}

class StripCrossCheck : public ::testing::TestWithParam<TStripCase> {};

TEST_P(StripCrossCheck, LibtiffStripsDecodeWithOurs) {
    const TStripCase& c = GetParam();
    TOracleImage img = c.make();
    TempDir dir;
    TOracleOptions o;
    o.compression = c.compression;
    o.predictor = c.predictor;
    o.fillOrder = c.fillOrder;
    o.rowsPerStrip = kRowsPerStrip;
    // libtiff writes the file with every option from the case, including a fill order of 2 where
    // the case asks for it.
    LibtiffWrite(dir / "lt.tif", img, o);
    int rps = 0;
    auto strips = LibtiffRawStrips(dir / "lt.tif", &rps);
    std::vector<uint8_t> all;
    for (size_t s = 0; s < strips.size(); ++s) {
        // The last strip may be short: for a height of 20 with 8 rows a strip, strip 2 gets min(8,
        // 20 - 16) = 4 rows.
        int rows = std::min(rps, img.height - int(s) * rps);
        auto part = OurDecodeStrip(strips[s], c, img, rows, c.fillOrder);
        all.insert(all.end(), part.begin(), part.end());
    }
    // The strips' rows, appended in order, must rebuild the whole image with the predictor undone.
    EXPECT_EQ(all, img.pixels);
}

TEST_P(StripCrossCheck, OurStripsDecodeWithLibtiff) {
    const TStripCase& c = GetParam();
    TOracleImage img = c.make();
    std::vector<std::string> strips;
    for (int y = 0; y < img.height; y += kRowsPerStrip)
        strips.push_back(OurEncodeStrip(c, img, y, std::min(kRowsPerStrip, img.height - y)));
    TempDir dir;
    TOracleOptions o;
    o.compression = c.compression;
    // No fill order is set here, because our strips always come out with fill order 1.
    o.predictor = c.predictor;
    o.rowsPerStrip = kRowsPerStrip;
    // Our raw strips are placed into a file whose tags libtiff writes. libtiff then decodes the
    // file, undoing the predictor itself.
    LibtiffWriteRaw(dir / "ours.tif", img, o, strips);
    EXPECT_EQ(LibtiffDecode(dir / "ours.tif", img), img.pixels);
}

INSTANTIATE_TEST_SUITE_P(All, StripCrossCheck, ::testing::ValuesIn(kStripCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Real files from other software. (quad-lzw-compat.tiff holds pre-6.0
// least-significant-bit-first LZW, which is not read.)
TEST(StripCorpus, LzwAndDeflateFilesDecodeLikeLibtiff) {
    struct TFile {
        const char* name;
        int compression;
    } files[] = {{"pillow/hopper_lzw.tif", COMPRESSION_LZW},
                 {"pillow/tiff_adobe_deflate.tif", COMPRESSION_ADOBE_DEFLATE},
                 {"pillow/16bit.MM.deflate.tif", COMPRESSION_ADOBE_DEFLATE}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        auto path = TestDataDir() / f.name;
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(t);
        uint32_t w = 0, h = 0;
        // These defaults only matter for the plain TIFFGetField calls; the defaulted reads fill in
        // the TIFF default when a tag is absent.
        uint16_t bps = 8, spp = 1, pred = 1, compression = 0, fo = 1, planar = 1;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &pred);
        TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fo);
        TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        bool bigEndian = TIFFIsBigEndian(t);
        TIFFClose(t);
        // OurDecodeStrip picks the reader from the compression tag, and it assumes chunky
        // (interleaved) rows, so other planar layouts are refused.
        ASSERT_EQ(compression, f.compression);
        ASSERT_EQ(planar, 1);
        TOracleImage shape{int(w), int(h), bps, spp, 1, {}};
        int rps = 0;
        auto strips = LibtiffRawStrips(path, &rps);
        // The predictor is left at 1 here, so OurDecodeStrip does not undo it. It is undone below,
        // with the file's byte order, which that helper does not take.
        TStripCase c{"", compression, 1, 1, 0, nullptr};
        std::vector<uint8_t> ours;
        for (size_t s = 0; s < strips.size(); ++s) {
            int rows = std::min(rps, int(h) - int(s) * rps);
            auto part = OurDecodeStrip(strips[s], c, shape, rows, fo);
            ours.insert(ours.end(), part.begin(), part.end());
        }
        if (pred == 2) {
            for (uint32_t y = 0; y < h; ++y) {
                EXPECT_TRUE(UndoPredictor(ours.data() + size_t(y) * shape.RowBytes(), int(w), false, bps, spp,
                                          bigEndian).Whole());
            }
        }
        auto theirs = LibtiffDecode(path, shape);
        // Our decoded bytes are still in the file's byte order, so each 16-bit pair is swapped
        // before comparing with libtiff's output.
        if (bigEndian && bps == 16)  // libtiff hands out 16-bit samples in host order
            for (size_t i = 0; i + 1 < ours.size(); i += 2) std::swap(ours[i], ours[i + 1]);
        EXPECT_EQ(ours, theirs);
    }
}

// ---- PackBits details ----

TEST(PackBits, EncodedLayout) {
    // PackBits header bytes are signed. A value n from 0 to 127 is a literal of n+1 bytes; a value
    // -n from -127 to -1 repeats the next byte n+1 times. So 0x81 (-127) repeats 128 times, 0xFD
    // (-3) repeats 4 times, 0x04 is a literal of 5 bytes and 0x00 is a literal of 1 byte.
    struct TCase {
        const char* name;
        std::string row, coded;
    } cases[] = {
        {"128 equal", std::string(128, 'v'), "\x81v"},
        {"129 equal", std::string(129, 'v'), std::string("\x81v\x00v", 4)},
        {"3 equal in a literal", "abbbc", "\x04" "abbbc"},
        {"4 equal make a run", "abbbbc", std::string("\x00" "a" "\xFD" "b" "\x00" "c", 6)},
        {"130 distinct", [] { std::string s; for (int i = 0; i < 130; ++i) s += char(i); return s; }(), ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemorySink sink;
        bool aborting = false;
        PackBitsEncodeRow(reinterpret_cast<const uint8_t*>(c.row.data()), int(c.row.size()), sink, aborting);
        if (c.coded.empty()) {  // literal split at 128
            // Each literal header can cover at most 128 bytes. So 130 distinct bytes become header
            // 127, 128 bytes, header 1, and 2 bytes: 1 + 128 + 1 + 2 = 132.
            ASSERT_EQ(sink.bytes.size(), size_t(132));
            EXPECT_EQ(uint8_t(sink.bytes[0]), 127);
            EXPECT_EQ(uint8_t(sink.bytes[129]), 1);
        } else {
            EXPECT_EQ(sink.bytes, c.coded);
        }
    }
}

TEST(PackBits, DecodeRowBoundaries) {
    // -128 is a no-op; a run longer than the row is consumed whole; the next
    // row starts after it.
    std::string data("\x80\xFB" "z" "\x01" "pq", 6);
    // 0x80 is skipped. 0xFB (-5) is a run of six 'z' bytes, but the 4-byte row takes four of them
    // and the rest is dropped. 0x01 is a literal of two bytes, "pq".
    auto* d = reinterpret_cast<const uint8_t*>(data.data());
    int64_t pos = 0;
    uint8_t row[4] = {};
    TStripResult r = PackBitsDecodeRow(row, 4, d, int64_t(data.size()), pos, 1);
    EXPECT_TRUE(r.Whole());
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 4), "zzzz");
    // The cursor is past 0x80, 0xFB and 'z', so the whole run was consumed even though the row
    // took only part of it.
    EXPECT_EQ(pos, 3);
    // The second row wants 4 bytes, but only the 2-byte literal remains, so the result is damaged
    // with a count of 2, which is in bytes.
    r = PackBitsDecodeRow(row, 4, d, int64_t(data.size()), pos, 1);
    EXPECT_EQ(r.status, TStripStatus::damaged) << "data used up";
    EXPECT_EQ(r.reason, kStripEndedEarly);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 2), "pq");
    // A literal that claims more bytes than there are.
    std::string cut("\x7F" "ab", 3);
    // 0x7F claims a 128-byte literal, but only "ab" follows. The 2 bytes present are kept, and the
    // cursor stops at the data's end.
    pos = 0;
    r = PackBitsDecodeRow(row, 4, reinterpret_cast<const uint8_t*>(cut.data()), 3, pos, 1);
    EXPECT_EQ(r.status, TStripStatus::damaged);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(pos, 3);
    // A run whose value byte is missing gives nothing.
    std::string noValue("\xFD", 1);
    // 0xFD asks for a run of 4, but there is no value byte to repeat, so nothing is written.
    pos = 0;
    r = PackBitsDecodeRow(row, 4, reinterpret_cast<const uint8_t*>(noValue.data()), 1, pos, 1);
    EXPECT_EQ(r.status, TStripStatus::damaged);
    EXPECT_EQ(r.count, 0);
}

// ---- Deflate details ----

TEST(Deflate, LevelsInflateToTheSameRows) {
    TOracleImage img = Gray8(517, 40, 21, 0);
    std::vector<std::string> coded;
    // The same rows are written at three levels. Each stream must inflate to identical pixels, and
    // the levels 0 and 2 streams must differ byte for byte.
    for (int level : {0, 1, 2}) {
        TMemorySink sink;
        bool aborting = false;
        TIEDeflateStripWriter w(sink, level, aborting);
        for (int y = 0; y < img.height; ++y) w.Write(img.Row(y), img.RowBytes());
        w.Close();
        EXPECT_FALSE(aborting);
        std::vector<uint8_t> out;
        TStripResult r = InflateStrip(reinterpret_cast<const uint8_t*>(sink.bytes.data()),
                                      int64_t(sink.bytes.size()), out);
        EXPECT_TRUE(r.Whole());
        EXPECT_EQ(r.count, int64_t(img.pixels.size()));
        EXPECT_EQ(out, img.pixels) << "level " << level;
        coded.push_back(sink.bytes);
    }
    EXPECT_NE(coded[0], coded[2]) << "the effort setting must reach zlib";
}

// A strip past what is held whole streams through zlib from where it got
// to: the bytes held so far and the rest make one stream, zlib's own
// inflater and ours give every byte back.
TEST(Deflate, AStripTooLargeToHoldStreamsAndStaysOneStream) {
    // 66 rows of 1 MiB come to 66 MiB. The writer must switch to streaming partway through,
    // without starting a second zlib stream.
    const size_t rowBytes = 1 << 20, rows = 66;  // 66 MiB: past the 64 MiB held whole
    std::vector<uint8_t> row(rowBytes);
    TMemorySink sink;
    bool aborting = false;
    {
        TIEDeflateStripWriter w(sink, 0, aborting);
        for (size_t y = 0; y < rows; ++y) {
            // Only every 4096th byte of the reused row is set, to y*7 + x/4096 truncated to 8
            // bits. For example, y = 13 and x = 8192 give 91 + 2 = 93.
            for (size_t x = 0; x < rowBytes; x += 4096) row[x] = uint8_t(y * 7 + x / 4096);
            w.Write(row.data(), int64_t(rowBytes));
        }
        w.Close();
    }
    ASSERT_FALSE(aborting);
    std::vector<uint8_t> out;
    // The fourth argument caps the output at exactly the strip's size.
    TStripResult r = InflateStrip(reinterpret_cast<const uint8_t*>(sink.bytes.data()), int64_t(sink.bytes.size()),
                                  out, int64_t(rowBytes * rows));
    ASSERT_TRUE(r.Whole()) << r.reason;
    // Checking every 13th row and every marked byte covers rows before and after the switch to
    // streaming.
    for (size_t y = 0; y < rows; y += 13)
        for (size_t x = 0; x < rowBytes; x += 4096) ASSERT_EQ(out[y * rowBytes + x], uint8_t(y * 7 + x / 4096)) << y;
    uLongf zlibSize = uLongf(rowBytes * rows);
    std::vector<uint8_t> zlibOut(zlibSize);
    // zlib's uncompress accepts only a single complete stream ending in a valid checksum. Its
    // success, with output equal to ours, shows the writer produced one stream.
    EXPECT_EQ(uncompress(zlibOut.data(), &zlibSize, reinterpret_cast<const Bytef*>(sink.bytes.data()),
                         uLong(sink.bytes.size())),
              Z_OK);
    EXPECT_TRUE(zlibOut == out);
}

TEST(Deflate, StatusOfEveryWayAStreamEnds) {
    TOracleImage img = Gray8(1000, 50, 22, 1);
    const std::vector<uint8_t>& px = img.pixels;
    const int64_t size = int64_t(px.size());
    // A sync flush ends without a final block, so the Adler-32 trailer never comes.
    const std::string full = ZlibStream(px, Z_FINISH), flushed = ZlibStream(px, Z_SYNC_FLUSH);
    std::string smeared = full;  // the second half overwritten
    // The first half of the stream is left intact, so the inflater can emit some correct bytes
    // before it meets the overwritten half.
    for (size_t i = smeared.size() / 2; i < smeared.size(); ++i) smeared[i] = char(0xFF);
    // good is a non-final stored block carrying "abc", whose length 3 and its complement 0xFFFC
    // agree. badLengths is a stored block whose length and complement disagree, which zlib rejects
    // as a bad code.
    const std::string header("\x78\x01", 2), good("\x00\x03\x00\xFC\xFF" "abc", 8),
        badLengths("\x00\x05\x00\x00\x00", 5);
    // 4 MiB of zeros compress to a small stream that would inflate far past a 1000-byte cap.
    std::vector<uint8_t> zeros(1 << 22, 0);
    std::string badCheck = full;  // the Adler-32 at the end no longer matches
    // Flipping the low bit of the last byte changes the Adler-32 trailer while leaving every
    // deflate block intact.
    badCheck.back() = char(badCheck.back() ^ 0x01);

    using S = TStripStatus;
    // maxOutput of -1 means no cap. When count is -1, any count strictly between 0 and the image
    // size passes. pixelsStart asks that the output match the pixels' opening bytes.
    struct TCase {
        const char* name;
        std::string data;
        int64_t maxOutput;
        S status;
        const char* reason;
        int64_t count;  // -1: some bytes, fewer than the pixels
        bool pixelsStart;  // what came out is the pixels' start
    } cases[] = {
        {"complete", full, -1, S::whole, nullptr, size, true},
        {"all bytes asked for", full, size, S::whole, nullptr, size, true},
        // Without its final block the stream's checksum is never reached.
        {"no final block, all bytes asked for", flushed, size, S::damaged, kStripEndedEarly, size, true},
        {"wrong checksum", badCheck, -1, S::damaged, kStripBadChecksum, size, true},
        {"wrong checksum, all bytes asked for", badCheck, size, S::damaged, kStripBadChecksum, size, true},
        {"wrong checksum, fewer bytes asked for", badCheck, size / 2, S::damaged, kStripBadChecksum, size / 2, true},
        {"complete, fewer bytes asked for", full, size / 2, S::whole, nullptr, size / 2, true},
        {"complete, bytes after its end", full + "pad", size, S::whole, nullptr, size, true},
        {"no final block, size unknown", flushed, -1, S::damaged, kStripEndedEarly, size, true},
        {"complete but short of the size asked", full, size + 10, S::damaged, kStripEndedEarly, size, true},
        {"cut in half", full.substr(0, full.size() / 2), -1, S::damaged, kStripEndedEarly, -1, true},
        {"cut in half, size asked", full.substr(0, full.size() / 2), size, S::damaged, kStripEndedEarly, -1, true},
        // Bad bits may inflate to wrong bytes before zlib sees the error.
        {"second half smeared", smeared, size, S::damaged, kStripBadCode, -1, false},
        {"bad block after a good one", header + good + badLengths, -1, S::damaged, kStripBadCode, 3, false},
        {"bad first block", header + badLengths, -1, S::unusable, kStripBadCode, 0, true},
        {"not zlib", "not a zlib stream", -1, S::unusable, kStripBadCode, 0, true},
        {"header only", header, -1, S::unusable, kStripEndedEarly, 0, true},
        {"empty", "", -1, S::unusable, kStripEndedEarly, 0, true},
        {"preset dictionary", ZlibStream(px, Z_FINISH, "dictionary"), -1, S::unusable, kStripNeedsDictionary, 0, true},
        {"capped far below the stream", ZlibStream(zeros, Z_FINISH), 1000, S::damaged, kStripTooLong, 1000, false},
        {"capped below the stream by one strip", ZlibStream(std::vector<uint8_t>(zeros.begin(), zeros.begin() + (3 << 19)), Z_FINISH),
         1 << 20, S::whole, nullptr, 1 << 20, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // out starts with 7 bytes of 0xEE. The checks below show that InflateStrip sizes out to
        // exactly its count, replacing the old contents.
        std::vector<uint8_t> out(7, 0xEE);
        TStripResult r = InflateStrip(reinterpret_cast<const uint8_t*>(c.data.data()), int64_t(c.data.size()), out,
                                      c.maxOutput);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.count, int64_t(out.size()));
        // Fixed counts are checked exactly, and -1 only bounds the count. The two capped cases
        // contrast: a 1.5 MiB stream capped at 1 MiB is whole, while a 4 MiB stream capped at 1000
        // bytes is damaged as too long.
        if (c.count >= 0) {
            EXPECT_EQ(r.count, c.count);
        } else {
            EXPECT_TRUE(r.count > 0 && r.count < size) << r.count;
        }
        if (c.pixelsStart) {
            EXPECT_TRUE(std::equal(out.begin(), out.end(), px.begin()));
        }
    }
}

TEST(Deflate, ShortWriteSetsAbort) {
    TOracleImage img = Gray8(3000, 100, 23, 1);
    TMemorySink sink;
    // The sink accepts only 1000 bytes, far fewer than this image compresses to. Close must then
    // report the failure through aborting.
    sink.limit = 1000;
    bool aborting = false;
    TIEDeflateStripWriter w(sink, 0, aborting);
    for (int y = 0; y < img.height; ++y) w.Write(img.Row(y), img.RowBytes());
    w.Close();
    EXPECT_TRUE(aborting);
}

// ---- predictor ----

TEST(Predictor, RgbRowExample) {
    // Two RGB pixels. Differencing each sample against the same sample one pixel back gives 12-10,
    // 22-20 and 32-30, which is 2, 2, 2. The first pixel stays as it is.
    uint8_t row[6] = {10, 20, 30, 12, 22, 32};
    ApplyPredictor(row, 2, false, 8, 3);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{10, 20, 30, 2, 2, 2}));
    EXPECT_TRUE(UndoPredictor(row, 2, false, 8, 3).Whole());
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{10, 20, 30, 12, 22, 32}));
}

// The changes field is false only for sample sizes the predictor cannot handle, 24 and 4 bits.
// Those rows must come back unchanged, with an unsupported status.
TEST(Predictor, EverySampleLayout) {
    struct TCase {
        const char* name;
        int bits, spp;
        bool planar, bigEndian, changes;
    } cases[] = {
        {"8x1", 8, 1, false, false, true},  {"8x2", 8, 2, false, false, true},
        {"8x3", 8, 3, false, false, true},  {"8x4", 8, 4, false, false, true},
        {"8x6", 8, 6, false, false, true},  {"8x3 planar", 8, 3, true, false, true},
        {"16x1", 16, 1, false, false, true}, {"16x3", 16, 3, false, false, true},
        {"16x4", 16, 4, false, false, true}, {"16x3 big-endian", 16, 3, false, true, true},
        {"16x2 planar", 16, 2, true, false, true}, {"32x1", 32, 1, false, false, true},
        {"32x3 big-endian", 32, 3, false, true, true}, {"64x2 planar", 64, 2, true, false, true},
        {"64x4 big-endian", 64, 4, false, true, true}, {"24x1 untouched", 24, 1, false, false, false},
        {"4x1 untouched", 4, 1, false, false, false},
    };
    std::mt19937 r(5);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A planar row holds one sample per pixel, so neighbours are 1 sample apart rather than
        // spp. A 4-bit sample gives bytesPer 0, so the buffer sizes with at least one byte per
        // sample.
        const int pixels = 37, spp = c.planar ? 1 : c.spp, bytesPer = c.bits / 8;
        std::vector<uint8_t> row(size_t(pixels) * spp * std::max(bytesPer, 1));
        for (auto& v : row) v = uint8_t(r());
        const std::vector<uint8_t> original = row;
        std::vector<uint8_t> expect = row;
        if (c.changes) {
            // Running sums per sample, with wrap-around, in the words' byte order.
            for (int i = spp; i < pixels * spp; ++i) {
                // Undoing the predictor adds each sample to the already-summed sample spp
                // positions back, keeping only 8 bits. For example, 250 + 10 = 260 becomes 4.
                if (bytesPer == 1) {
                    expect[i] = uint8_t(expect[i] + expect[i - spp]);
                } else {
                    // Byte b of a word counts 256^b, from the word's low end or its high end.
                    auto at = [&](int k, int b) { return size_t(k) * bytesPer + (c.bigEndian ? bytesPer - 1 - b : b); };
                    // A word is read from, and written back to, the byte order the case gives. The
                    // sum keeps only bytesPer bytes, so wider words wrap at their own width;
                    // 64-bit sums wrap in uint64_t itself.
                    auto get = [&](int k) {
                        uint64_t v = 0;
                        for (int b = 0; b < bytesPer; ++b) v |= uint64_t(expect[at(k, b)]) << (8 * b);
                        return v;
                    };
                    const uint64_t v = get(i) + get(i - spp);
                    for (int b = 0; b < bytesPer; ++b) expect[at(i, b)] = uint8_t(v >> (8 * b));
                }
            }
        }
        // planar is passed alongside the full spp. The expected sums above step by one sample per
        // pixel for planar rows.
        TStripResult result = UndoPredictor(row.data(), pixels, c.planar, c.bits, c.spp, c.bigEndian);
        // A layout it cannot undo is reported, never passed off as decoded.
        EXPECT_EQ(result.status, c.changes ? TStripStatus::whole : TStripStatus::unusable);
        // An unsupported layout reports kStripUnsupported, and the row must stay as it was,
        // because expect was left equal to the original.
        EXPECT_EQ(result.reason, c.changes ? nullptr : kStripUnsupported);
        EXPECT_EQ(row, expect);
        // The encoding side takes the sums back to the original samples.
        ApplyPredictor(row.data(), pixels, c.planar, c.bits, c.spp, c.bigEndian);
        // ApplyPredictor must invert UndoPredictor exactly, taking the sums back to the original
        // samples, and it leaves unsupported layouts untouched as well.
        EXPECT_EQ(row, original);
    }
}

}  // namespace
