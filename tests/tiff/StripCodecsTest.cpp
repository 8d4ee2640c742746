// LZW, PackBits, Deflate and the predictor, judged by libtiff in both
// directions, plus the exact byte layouts and error rules.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <random>

#include "codecs/tiff/PackBits.h"
#include "codecs/tiff/TIFFDeflate.h"
#include "codecs/tiff/TIFFLZW.h"
#include "codecs/tiff/TIFFPredictor.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/LibtiffOracle.h"

using namespace quillet::test;

namespace {

TOracleImage DistinctPairs() {
    // 5,000 different two-byte sequences in one row, so the code table fills.
    TOracleImage img{10000, 1, 8, 1, 1, {}};
    for (int i = 0; i < 5000; ++i) {
        img.pixels.push_back(uint8_t(i / 71));
        img.pixels.push_back(uint8_t(i % 71 + 100));
    }
    return img;
}

struct TStripCase {
    const char* name;
    int compression;
    int predictor;
    int fillOrder;  // for libtiff's strips; ours are always written with 1
    int deflateLevel;
    TOracleImage (*make)();
};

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

constexpr int kRowsPerStrip = 8;

// Our decoding of one strip's rows, predictor undone.
std::vector<uint8_t> OurDecodeStrip(const std::string& strip, const TStripCase& c, const TOracleImage& shape,
                                    int rows, int fillOrder) {
    const int L = shape.RowBytes();
    std::vector<uint8_t> out;
    auto* d = reinterpret_cast<const uint8_t*>(strip.data());
    const int64_t n = int64_t(strip.size());
    std::vector<uint8_t> row(L);
    if (c.compression == COMPRESSION_LZW) {
        void* state = nullptr;
        for (int r = 0; r < rows; ++r) {
            uint8_t* p = TIFFLZWDecompress(d, n, L, state, fillOrder);
            EXPECT_TRUE(p) << "row " << r;
            if (!p) break;
            out.insert(out.end(), p, p + L);
        }
        TIFFLZWDecompress(nullptr, 0, L, state, fillOrder);
        EXPECT_EQ(state, nullptr);
    } else if (c.compression == COMPRESSION_PACKBITS) {
        int64_t pos = 0;
        for (int r = 0; r < rows; ++r) {
            EXPECT_EQ(PackBitsDecodeRow(row.data(), L, d, n, pos, fillOrder), L);
            out.insert(out.end(), row.begin(), row.end());
        }
        EXPECT_EQ(pos, n);
    } else {
        out = InflateStrip(d, n);
        EXPECT_EQ(out.size(), size_t(rows) * L);
    }
    if (c.predictor == 2)
        for (int r = 0; r < rows && size_t(r + 1) * L <= out.size(); ++r)
            UndoPredictor(out.data() + size_t(r) * L, shape.width, false, shape.bitsPerSample, shape.samplesPerPixel);
    return out;
}

std::string OurEncodeStrip(const TStripCase& c, const TOracleImage& img, int y0, int rows) {
    const int L = img.RowBytes();
    TMemorySink sink;
    bool aborting = false;
    std::unique_ptr<TIEDeflateStripWriter> deflate;
    if (c.compression == COMPRESSION_ADOBE_DEFLATE || c.compression == COMPRESSION_DEFLATE)
        deflate = std::make_unique<TIEDeflateStripWriter>(sink, c.deflateLevel, aborting);
    void* state = nullptr;
    for (int y = y0; y < y0 + rows; ++y) {
        std::vector<uint8_t> row(img.Row(y), img.Row(y) + L);
        if (c.predictor == 2)
            ApplyPredictor(row.data(), img.width, false, img.bitsPerSample, img.samplesPerPixel);
        if (c.compression == COMPRESSION_LZW) TIFFLZWCompress(row.data(), L, sink, state);
        else if (c.compression == COMPRESSION_PACKBITS) PackBitsEncodeRow(row.data(), L, sink, aborting);
        else deflate->Write(row.data(), L);
    }
    if (c.compression == COMPRESSION_LZW) {
        TIFFLZWCompress(nullptr, 0, sink, state);
        EXPECT_EQ(state, nullptr);
    }
    if (deflate) deflate->Close();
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
    LibtiffWrite(dir / "lt.tif", img, o);
    int rps = 0;
    auto strips = LibtiffRawStrips(dir / "lt.tif", &rps);
    std::vector<uint8_t> all;
    for (size_t s = 0; s < strips.size(); ++s) {
        int rows = std::min(rps, img.height - int(s) * rps);
        auto part = OurDecodeStrip(strips[s], c, img, rows, c.fillOrder);
        all.insert(all.end(), part.begin(), part.end());
    }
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
    o.predictor = c.predictor;
    o.rowsPerStrip = kRowsPerStrip;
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
        ASSERT_EQ(compression, f.compression);
        ASSERT_EQ(planar, 1);
        TOracleImage shape{int(w), int(h), bps, spp, 1, {}};
        int rps = 0;
        auto strips = LibtiffRawStrips(path, &rps);
        TStripCase c{"", compression, 1, 1, 0, nullptr};
        std::vector<uint8_t> ours;
        for (size_t s = 0; s < strips.size(); ++s) {
            int rows = std::min(rps, int(h) - int(s) * rps);
            auto part = OurDecodeStrip(strips[s], c, shape, rows, fo);
            ours.insert(ours.end(), part.begin(), part.end());
        }
        if (pred == 2)
            for (uint32_t y = 0; y < h; ++y)
                UndoPredictor(ours.data() + size_t(y) * shape.RowBytes(), int(w), false, bps, spp, bigEndian);
        auto theirs = LibtiffDecode(path, shape);
        if (bigEndian && bps == 16)  // libtiff hands out 16-bit samples in host order
            for (size_t i = 0; i + 1 < ours.size(); i += 2) std::swap(ours[i], ours[i + 1]);
        EXPECT_EQ(ours, theirs);
    }
}

// ---- LZW details ----

// The code width both ends of a test stream follow: 9 bits after a Clear,
// one more as the next free code reaches 511, 1023 and 2047.
struct TLzwWidth {
    int width = 9, next = 258;
    bool afterClear = true;
    void After(int code) {
        if (code == 256) {
            *this = TLzwWidth();
            return;
        }
        if (!afterClear) {
            ++next;
            width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
        }
        afterClear = false;
    }
};

// Packs codes most significant bit first with the decoder's width rule, so a
// test can state a code stream.
std::string PackCodes(const std::vector<int>& codes) {
    std::string out;
    uint64_t acc = 0;
    int n = 0;
    TLzwWidth w;
    for (int code : codes) {
        acc = (acc << w.width) | uint64_t(code);
        n += w.width;
        while (n >= 8) {
            n -= 8;
            out += char(uint8_t(acc >> n));
        }
        w.After(code);
    }
    if (n) out += char(uint8_t(acc << (8 - n)));
    return out;
}

struct TLzwRun {
    std::vector<std::string> rows;  // rows given before the first null
    bool failed = false;
};

TLzwRun DecodeLzw(const std::string& data, int rowLength, int rows) {
    TLzwRun r;
    void* state = nullptr;
    for (int i = 0; i < rows; ++i) {
        uint8_t* p = TIFFLZWDecompress(reinterpret_cast<const uint8_t*>(data.data()), int64_t(data.size()), rowLength,
                                       state, 1);
        if (!p) {
            r.failed = true;
            break;
        }
        r.rows.emplace_back(reinterpret_cast<char*>(p), size_t(rowLength));
    }
    TIFFLZWDecompress(nullptr, 0, rowLength, state, 1);
    return r;
}

TEST(LzwDecoder, CodeStreamRules) {
    std::vector<int> overflow{256};
    for (int i = 0; i < 3900; ++i) overflow.push_back(i % 2 ? 'a' : 'b');  // never cleared
    struct TCase {
        const char* name;
        std::vector<int> codes;
        int rowLength, rows;
        bool failed;
        std::vector<std::string> rowsOut;
    } cases[] = {
        {"KwKwK", {256, 'a', 258, 259, 257}, 3, 3, false, {"aaa", "aaa", std::string(3, '\0')}},
        {"clear then code beyond table", {256, 300, 257}, 4, 1, true, {}},
        {"code beyond next free ends the strip", {256, 'x', 'y', 400, 'z', 257}, 4, 2, false,
         {std::string("xy\0\0", 4), std::string(4, '\0')}},
        {"early EndOfInformation", {256, 'q', 257, 'r'}, 2, 1, false, {std::string("q\0", 2)}},
        {"repeated Clear", {256, 256, 'm', 256, 'n', 257}, 2, 1, false, {"mn"}},
        {"table overflow", overflow, 4000, 1, true, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLzwRun r = DecodeLzw(PackCodes(c.codes), c.rowLength, c.rows);
        EXPECT_EQ(r.failed, c.failed);
        if (!c.failed) {
            EXPECT_EQ(r.rows, c.rowsOut);
        }
    }
}

// Reads our encoder's codes back with the width rule, to see its framing.
std::vector<int> UnpackCodes(const std::string& data, int* trailingBits) {
    std::vector<int> codes;
    int64_t pos = 0, total = int64_t(data.size()) * 8;
    TLzwWidth w;
    while (pos + w.width <= total) {
        int code = 0;
        for (int k = 0; k < w.width; ++k)
            code = (code << 1) | ((uint8_t(data[(pos + k) / 8]) >> (7 - (pos + k) % 8)) & 1);
        pos += w.width;
        codes.push_back(code);
        if (code == 257) break;
        w.After(code);
    }
    *trailingBits = int(total - pos);
    return codes;
}

TEST(LzwEncoder, StripFramingAndTableRefill) {
    TOracleImage img = DistinctPairs();
    TMemorySink sink;
    void* state = nullptr;
    TIFFLZWCompress(img.Row(0), img.RowBytes(), sink, state);
    TIFFLZWCompress(nullptr, 0, sink, state);
    int trailing = 0;
    auto codes = UnpackCodes(sink.bytes, &trailing);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), 256);
    EXPECT_EQ(codes.back(), 257);
    EXPECT_LT(trailing, 8);
    EXPECT_EQ(uint8_t(sink.bytes.back()) & ((1 << trailing) - 1), 0) << "padding must be 0 bits";
    EXPECT_GE(std::count(codes.begin() + 1, codes.end(), 256), 1) << "a full table must be cleared";
    // And the whole thing decodes to the row again.
    TLzwRun r = DecodeLzw(sink.bytes, img.RowBytes(), 1);
    ASSERT_FALSE(r.failed);
    EXPECT_EQ(r.rows[0], std::string(img.pixels.begin(), img.pixels.end()));
}

TEST(LzwEncoder, EmptyStripIsStillValid) {
    TMemorySink sink;
    void* state = nullptr;
    TIFFLZWCompress(nullptr, 0, sink, state);
    int trailing = 0;
    EXPECT_EQ(UnpackCodes(sink.bytes, &trailing), (std::vector<int>{256, 257}));
}

TEST(LzwEncoder, ShortWriteRaises) {
    TOracleImage img = Gray8(2000, 10, 3, 1);
    TMemorySink sink;
    sink.limit = 100;
    void* state = nullptr;
    EXPECT_THROW(
        {
            for (int y = 0; y < img.height; ++y) TIFFLZWCompress(img.Row(y), img.RowBytes(), sink, state);
        },
        EWriteError);
    EXPECT_THROW(TIFFLZWCompress(nullptr, 0, sink, state), EWriteError);
    EXPECT_EQ(state, nullptr);
}

// ---- PackBits details ----

TEST(PackBits, EncodedLayout) {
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
    auto* d = reinterpret_cast<const uint8_t*>(data.data());
    int64_t pos = 0;
    uint8_t row[4] = {};
    EXPECT_EQ(PackBitsDecodeRow(row, 4, d, int64_t(data.size()), pos, 1), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 4), "zzzz");
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(PackBitsDecodeRow(row, 4, d, int64_t(data.size()), pos, 1), 2) << "data used up";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 2), "pq");
    // A literal that claims more bytes than there are.
    std::string cut("\x7F" "ab", 3);
    pos = 0;
    EXPECT_EQ(PackBitsDecodeRow(row, 4, reinterpret_cast<const uint8_t*>(cut.data()), 3, pos, 1), 2);
    EXPECT_EQ(pos, 3);
}

// ---- Deflate details ----

TEST(Deflate, LevelsInflateToTheSameRows) {
    TOracleImage img = Gray8(517, 40, 21, 0);
    std::vector<std::string> coded;
    for (int level : {0, 1, 2}) {
        TMemorySink sink;
        bool aborting = false;
        TIEDeflateStripWriter w(sink, level, aborting);
        for (int y = 0; y < img.height; ++y) w.Write(img.Row(y), img.RowBytes());
        w.Close();
        EXPECT_FALSE(aborting);
        auto out = InflateStrip(reinterpret_cast<const uint8_t*>(sink.bytes.data()), int64_t(sink.bytes.size()));
        EXPECT_EQ(out, img.pixels) << "level " << level;
        coded.push_back(sink.bytes);
    }
    EXPECT_NE(coded[0], coded[2]) << "the effort setting must reach zlib";
}

TEST(Deflate, DamagedStreamsGiveWhatWasProduced) {
    TOracleImage img = Gray8(1000, 50, 22, 1);
    TMemorySink sink;
    bool aborting = false;
    {
        TIEDeflateStripWriter w(sink, 1, aborting);
        w.Write(img.pixels.data(), int64_t(img.pixels.size()));
        w.Close();
    }
    const auto* d = reinterpret_cast<const uint8_t*>(sink.bytes.data());
    const int64_t n = int64_t(sink.bytes.size());
    // Truncated: a prefix of the rows, no exception.
    auto part = InflateStrip(d, n / 2);
    EXPECT_GT(part.size(), size_t(0));
    EXPECT_LT(part.size(), img.pixels.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), img.pixels.begin()));
    // Corrupted in the middle: a data error ends it with what came before.
    std::string bad = sink.bytes;
    for (size_t i = bad.size() / 2; i < bad.size(); ++i) bad[i] = char(0xFF);
    EXPECT_NO_THROW(InflateStrip(reinterpret_cast<const uint8_t*>(bad.data()), int64_t(bad.size())));
    // Not zlib at all.
    std::string junk = "not a zlib stream";
    EXPECT_TRUE(InflateStrip(reinterpret_cast<const uint8_t*>(junk.data()), int64_t(junk.size())).empty());
    // A cap stops a stream that inflates far beyond what the strip can hold.
    std::vector<uint8_t> zeros(1 << 22, 0);
    TMemorySink big;
    {
        TIEDeflateStripWriter w(big, 2, aborting);
        w.Write(zeros.data(), int64_t(zeros.size()));
        w.Close();
    }
    auto capped = InflateStrip(reinterpret_cast<const uint8_t*>(big.bytes.data()), int64_t(big.bytes.size()), 1000);
    EXPECT_EQ(capped.size(), size_t(1000));
}

TEST(Deflate, ShortWriteSetsAbort) {
    TOracleImage img = Gray8(3000, 100, 23, 1);
    TMemorySink sink;
    sink.limit = 1000;
    bool aborting = false;
    TIEDeflateStripWriter w(sink, 0, aborting);
    for (int y = 0; y < img.height; ++y) w.Write(img.Row(y), img.RowBytes());
    w.Close();
    EXPECT_TRUE(aborting);
}

// ---- predictor ----

TEST(Predictor, RgbRowExample) {
    uint8_t row[6] = {10, 20, 30, 12, 22, 32};
    ApplyPredictor(row, 2, false, 8, 3);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{10, 20, 30, 2, 2, 2}));
    UndoPredictor(row, 2, false, 8, 3);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{10, 20, 30, 12, 22, 32}));
}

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
        {"16x2 planar", 16, 2, true, false, true}, {"32x1 untouched", 32, 1, false, false, false},
        {"4x1 untouched", 4, 1, false, false, false},
    };
    std::mt19937 r(5);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int pixels = 37, spp = c.planar ? 1 : c.spp, bytesPer = c.bits / 8;
        std::vector<uint8_t> row(size_t(pixels) * spp * std::max(bytesPer, 1));
        for (auto& v : row) v = uint8_t(r());
        const std::vector<uint8_t> original = row;
        std::vector<uint8_t> expect = row;
        if (c.changes) {
            // Running sums per sample, with wrap-around, in the words' byte order.
            for (int i = spp; i < pixels * spp; ++i) {
                if (bytesPer == 1) {
                    expect[i] = uint8_t(expect[i] + expect[i - spp]);
                } else {
                    auto get = [&](int k) { return c.bigEndian ? (expect[2 * k] << 8) | expect[2 * k + 1] : expect[2 * k] | (expect[2 * k + 1] << 8); };
                    uint16_t v = uint16_t(get(i) + get(i - spp));
                    expect[2 * i] = uint8_t(c.bigEndian ? v >> 8 : v);
                    expect[2 * i + 1] = uint8_t(c.bigEndian ? v : v >> 8);
                }
            }
        }
        UndoPredictor(row.data(), pixels, c.planar, c.bits, c.spp, c.bigEndian);
        EXPECT_EQ(row, expect);
        // The encoding side takes the sums back to the original samples.
        ApplyPredictor(row.data(), pixels, c.planar, c.bits, c.spp, c.bigEndian);
        EXPECT_EQ(row, original);
    }
}

// ---- bad data ----

TEST(StripDecoders, RandomAndTruncatedDataNeverCrash) {
    std::mt19937 r(99);
    for (int trial = 0; trial < 300; ++trial) {
        std::string junk(size_t(r() % 600), '\0');
        for (auto& c : junk) c = char(r());
        if (trial % 3 == 0 && junk.size() > 2) junk[0] = char(0x80);  // starts like a Clear
        auto* d = reinterpret_cast<const uint8_t*>(junk.data());
        DecodeLzw(junk, 1 + int(r() % 300), 5);
        int64_t pos = 0;
        std::vector<uint8_t> row(77);
        for (int k = 0; k < 5; ++k) PackBitsDecodeRow(row.data(), 77, d, int64_t(junk.size()), pos, 1 + trial % 2);
        InflateStrip(d, int64_t(junk.size()));
    }
    // A real LZW strip cut anywhere.
    TOracleImage img = Gray8(300, 20, 1, 0);
    TMemorySink sink;
    void* state = nullptr;
    for (int y = 0; y < img.height; ++y) TIFFLZWCompress(img.Row(y), img.RowBytes(), sink, state);
    TIFFLZWCompress(nullptr, 0, sink, state);
    for (size_t cut = 0; cut < sink.bytes.size(); cut += 97) {
        TLzwRun run = DecodeLzw(sink.bytes.substr(0, cut), img.RowBytes(), img.height);
        EXPECT_FALSE(run.failed);
        EXPECT_EQ(run.rows.size(), size_t(img.height));
    }
}

}  // namespace
