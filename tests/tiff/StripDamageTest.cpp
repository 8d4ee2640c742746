// Every strip codec, written by its strip writer and read back by its strip
// reader (LZW also through its routine as the settings hold it): a strip cut
// short gives fewer rows than asked and says so; a strip that gives all its
// rows but lacks its end code is whole, as libtiff reads it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <random>

#include "codecs/tiff/FaxCodec.h"
#include "codecs/tiff/PackBits.h"
#include "codecs/tiff/TIFFDeflate.h"
#include "codecs/tiff/TIFFLZW.h"
#include "codecs/tiff/TIFFLerc.h"
#include "codecs/tiff/TIFFLzma.h"
#include "codecs/tiff/TIFFZstd.h"
#include "tests/tiff/CodeBits.h"
#include "tests/tiff/LibtiffOracle.h"

using namespace quillet::test;

namespace {

// The TIFF reader's way with LZW: the routine a record holds (the one start-up
// registers), one row a call.
class TRegisteredLzwReader : public TIEStripReader {
public:
    TRegisteredLzwReader(const std::string& strip, int rowLength) : strip_(strip), rowLength_(rowLength) {}
    TStripResult ReadRows(uint8_t* dst, int rows) override {
        TStripResult all = StripWhole(0);
        for (int i = 0; i < rows; ++i, dst += rowLength_) {
            TStripResult one = routine_(reinterpret_cast<const uint8_t*>(strip_.data()), int64_t(strip_.size()), dst,
                                        rowLength_, state_, 1);
            all.count += one.count;
            if (all.Whole() && !one.Whole()) all = {all.count, one.status, one.reason};
        }
        return all;
    }

private:
    std::string strip_;
    int rowLength_;
    TTIFFLZWDecompressFunc routine_ = &TIFFLZWDecompress;
    std::unique_ptr<TIEStripReader> state_;
};

enum class TKind { lzw, lzwRegistered, packBits, deflate, lzma, zstd, lerc, mh, g3OneD, g3TwoD, g4 };

struct TCodec {
    const char* name;
    TKind kind;
    bool Fax() const { return kind >= TKind::mh; }
    TFaxCoding Coding() const {
        return kind == TKind::mh ? fcModifiedHuffman : kind == TKind::g3OneD ? fcGroup3OneD
             : kind == TKind::g3TwoD ? fcGroup3TwoD : fcGroup4;
    }
};

const TCodec kCodecs[] = {
    {"lzw", TKind::lzw}, {"lzw_registered", TKind::lzwRegistered}, {"packbits", TKind::packBits},
    {"deflate", TKind::deflate}, {"lzma", TKind::lzma}, {"zstd", TKind::zstd}, {"lerc", TKind::lerc}, {"mh", TKind::mh}, {"g3_1d", TKind::g3OneD},
    {"g3_2d", TKind::g3TwoD}, {"g4", TKind::g4},
};

TOracleImage ImageFor(const TCodec& c) {
    return c.Fax() ? NoiseBits(301, 30, 7, 30) : Gray8(301, 30, 8, 0);
}

// What the reader must give: the pixels; fax rows with white = 1, the bits
// past the width white too.
std::vector<uint8_t> Wanted(const TCodec& c, const TOracleImage& img) {
    if (!c.Fax()) return img.pixels;
    std::vector<uint8_t> rows = InvertBits(img.pixels, img.width, img.height);
    const uint8_t pad = uint8_t(0xFF >> (img.width % 8 ? img.width % 8 : 8));
    for (int y = 0; y < img.height; ++y) rows[size_t(y + 1) * img.RowBytes() - 1] |= pad;
    return rows;
}

// An 8-bit gray strip in a bare Lerc2 blob.
TLercLayout LercGray(const TOracleImage& img) {
    TLercLayout l;
    l.pixels = img.RowBytes();
    l.rows = img.height;
    return l;
}

std::string Encode(const TCodec& c, const TOracleImage& img) {
    TMemorySink sink;
    bool aborting = false;
    std::unique_ptr<TIEStripWriter> w;
    switch (c.kind) {
    case TKind::lzw:
    case TKind::lzwRegistered: w = std::make_unique<TIELzwStripWriter>(sink, aborting); break;
    case TKind::packBits: w = std::make_unique<TIEPackBitsStripWriter>(sink, aborting); break;
    case TKind::deflate: w = std::make_unique<TIEDeflateStripWriter>(sink, 1, aborting); break;
    case TKind::lzma: w = std::make_unique<TIELzmaStripWriter>(sink, 1, aborting); break;
    case TKind::zstd: w = std::make_unique<TIEZstdStripWriter>(sink, 1, aborting); break;
    case TKind::lerc: w = std::make_unique<TIELercStripWriter>(sink, LercGray(img), aborting); break;
    default: w = std::make_unique<TIEFaxStripWriter>(sink, c.Coding(), img.width, 1, aborting); break;
    }
    for (int y = 0; y < img.height; ++y) w->Write(img.Row(y), img.RowBytes());
    w->Close();
    EXPECT_FALSE(aborting);
    return sink.bytes;
}

std::unique_ptr<TIEStripReader> Reader(const TCodec& c, const std::string& strip, const TOracleImage& img) {
    auto* d = reinterpret_cast<const uint8_t*>(strip.data());
    const int64_t n = int64_t(strip.size());
    switch (c.kind) {
    case TKind::lzw: return std::make_unique<TIELzwStripReader>(d, n, img.RowBytes(), 1);
    case TKind::lzwRegistered: return std::make_unique<TRegisteredLzwReader>(strip, img.RowBytes());
    case TKind::packBits: return std::make_unique<TIEPackBitsStripReader>(d, n, img.RowBytes(), 1);
    case TKind::deflate: return std::make_unique<TIEDeflateStripReader>(d, n, img.RowBytes(), img.height);
    case TKind::lzma: return std::make_unique<TIELzmaStripReader>(d, n, img.RowBytes(), img.height);
    case TKind::zstd: return std::make_unique<TIEZstdStripReader>(d, n, img.RowBytes(), img.height);
    case TKind::lerc: return std::make_unique<TIELercStripReader>(d, n, LercGray(img));
    default: return std::make_unique<TIEFaxStripReader>(d, n, c.Coding(), img.width, 1);
    }
}

class StripDamage : public ::testing::TestWithParam<TCodec> {};

TEST_P(StripDamage, WholeStripIsWhole) {
    const TCodec& c = GetParam();
    TOracleImage img = ImageFor(c);
    std::string strip = Encode(c, img);
    std::vector<uint8_t> out(img.pixels.size());
    TStripResult r = Reader(c, strip, img)->ReadRows(out.data(), img.height);
    EXPECT_TRUE(r.Whole()) << r.reason;
    EXPECT_EQ(r.count, img.height);
    EXPECT_EQ(out, Wanted(c, img));
    // Asking for one row more than the strip holds is a short strip.
    std::vector<uint8_t> extra(img.pixels.size() + img.RowBytes());
    r = Reader(c, strip, img)->ReadRows(extra.data(), img.height + 1);
    EXPECT_EQ(r.status, TStripStatus::damaged);
    EXPECT_EQ(r.count, img.height);
}

TEST_P(StripDamage, CutShortGivesFewerRows) {
    const TCodec& c = GetParam();
    TOracleImage img = ImageFor(c);
    const std::string strip = Encode(c, img);
    const std::vector<uint8_t> want = Wanted(c, img);
    const size_t rb = size_t(img.RowBytes());
    const uint8_t fill = c.Fax() ? 0xFF : 0x00;  // what rows past the data hold
    std::vector<size_t> cuts{0, 1};
    for (size_t k = 1; k < 8; ++k) cuts.push_back(strip.size() * k / 8);
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(strip.size()));
        const std::string part = strip.substr(0, cut);
        std::vector<uint8_t> out(want.size(), 0xEE);
        TStripResult r = Reader(c, part, img)->ReadRows(out.data(), img.height);
        EXPECT_LT(r.count, img.height);
        EXPECT_FALSE(r.Whole());
        EXPECT_NE(r.reason, nullptr);
        EXPECT_EQ(r.status, r.count > 0 ? TStripStatus::damaged : TStripStatus::unusable);
        if (cut == 0) {
            EXPECT_EQ(r.status, TStripStatus::unusable);
        }
        // The rows given are the strip's first rows; the last row is past the data.
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + r.count * rb, out.begin()));
        if (cut <= strip.size() / 2) {
            EXPECT_TRUE(std::all_of(out.end() - rb, out.end(), [&](uint8_t v) { return v == fill; }));
        }
        // Row by row, the reader carries on where it stopped and ends alike.
        std::unique_ptr<TIEStripReader> reader = Reader(c, part, img);
        std::vector<uint8_t> byRow(want.size(), 0xEE);
        int64_t count = 0;
        TStripResult last;
        for (int y = 0; y < img.height; ++y) {
            last = reader->ReadRows(byRow.data() + y * rb, 1);
            count += last.count;
        }
        EXPECT_EQ(count, r.count);
        EXPECT_FALSE(last.Whole());
        EXPECT_EQ(byRow, out);
    }
}

// The strip with its end code taken off: LZW's EndOfInformation, Deflate's
// final block, Group 4's end-of-block mark, Group 3's closing EOL.
std::string WithoutEndCode(const TCodec& c, const TOracleImage& img, const std::string& strip) {
    switch (c.kind) {
    case TKind::lzw:
    case TKind::lzwRegistered: {
        int trailing = 0;
        std::vector<int> codes = UnpackLzwCodes(strip, &trailing);
        EXPECT_EQ(codes.back(), 257);
        codes.pop_back();
        return PackLzwCodes(codes);
    }
    case TKind::deflate: return ZlibStream(img.pixels, Z_SYNC_FLUSH);
    case TKind::g3TwoD:
    case TKind::g4: {
        std::string bits = BytesToBits(strip);
        bits.erase(bits.find_last_of('1') + 1);  // the padding
        const std::string eol = "000000000001";
        const std::string end = c.kind == TKind::g4 ? eol + eol : eol;
        EXPECT_EQ(bits.substr(bits.size() - end.size()), end);
        bits.resize(bits.size() - end.size());
        return BitsToBytes(bits);
    }
    default: return strip;  // no end code
    }
}

TEST_P(StripDamage, AllRowsWithoutEndCodeAreWhole) {
    const TCodec& c = GetParam();
    TOracleImage img = ImageFor(c);
    const std::string strip = WithoutEndCode(c, img, Encode(c, img));
    std::vector<uint8_t> out(img.pixels.size());
    TStripResult r = Reader(c, strip, img)->ReadRows(out.data(), img.height);
    if (c.kind == TKind::deflate) {
        // Except Deflate's: its checksum comes after the end code, so rows
        // without it are not known to be the writer's.
        EXPECT_EQ(r.status, TStripStatus::damaged);
        EXPECT_EQ(r.reason, kStripEndedEarly);
    } else {
        EXPECT_TRUE(r.Whole()) << r.reason;
    }
    EXPECT_EQ(r.count, img.height);
    EXPECT_EQ(out, Wanted(c, img));
}

// Random bytes, read in two calls, never crash a reader (the sanitizer build
// watches) nor pass for more rows than asked.
TEST_P(StripDamage, RandomBytesNeverCrash) {
    const TCodec& c = GetParam();
    std::mt19937 r(99);
    for (int trial = 0; trial < 200; ++trial) {
        std::string junk(size_t(r() % 600), '\0');
        for (auto& ch : junk) ch = char(r());
        if (trial % 3 == 0 && junk.size() > 2) junk[0] = char(0x80);  // starts like an LZW Clear
        TOracleImage shape{1 + int(r() % 300), 8, c.Fax() ? 1 : 8, 1, 1, {}};
        std::vector<uint8_t> out(size_t(shape.RowBytes()) * 8);
        std::unique_ptr<TIEStripReader> reader = Reader(c, junk, shape);
        TStripResult a = reader->ReadRows(out.data(), 3);
        TStripResult b = reader->ReadRows(out.data() + 3 * shape.RowBytes(), 5);
        EXPECT_LE(a.count, 3);
        EXPECT_LE(b.count, 5);
        EXPECT_EQ(a.Whole(), a.reason == nullptr);
        EXPECT_EQ(b.Whole(), b.reason == nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(All, StripDamage, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
