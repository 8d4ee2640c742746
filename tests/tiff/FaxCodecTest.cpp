// The fax row codecs judged by libtiff in both directions, plus the exact bit
// patterns and the recovery rules that libtiff cannot show.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>

#include "codecs/tiff/FaxCodec.h"
#include "tests/support/TempDir.h"
#include "tests/tiff/CodeBits.h"
#include "tests/tiff/LibtiffOracle.h"

using namespace quillet::test;

namespace {

enum class TFax { MH, G3_1D, G3_2D, G4 };

struct TFaxCase {
    const char* name;
    TFax kind;
    uint32_t g3Options;  // extra T4Options bits when libtiff writes
    float yResolution;   // libtiff's 2D coder uses K = 2 below 150 dpi, else 4
};

// Our encoder writes no fill bits, so the fill variants only judge our decoder.
const TFaxCase kFaxCases[] = {
    {"MH", TFax::MH, 0, 200},
    {"G3_1D", TFax::G3_1D, 0, 200},
    {"G3_1D_fill", TFax::G3_1D, GROUP3OPT_FILLBITS, 200},
    {"G3_2D_K2", TFax::G3_2D, 0, 100},
    {"G3_2D_K4", TFax::G3_2D, 0, 300},
    {"G3_2D_K4_fill", TFax::G3_2D, GROUP3OPT_FILLBITS, 300},
    {"G4", TFax::G4, 0, 200},
};

struct TImageCase {
    const char* name;
    TOracleImage (*make)();
};

const TImageCase kImages[] = {
    {"text1728", [] { return TextPage(1728, 120, 1); }},
    {"text2481", [] { return TextPage(2481, 70, 2); }},
    {"noise1001", [] { return NoiseBits(1001, 40, 3); }},
    {"sparse13", [] { return NoiseBits(13, 40, 4, 20); }},
    {"noise64", [] { return NoiseBits(64, 30, 8); }},   // rows of exactly one 64-bit word
    {"noise129", [] { return NoiseBits(129, 30, 9, 30); }},
    {"white2000", [] { return FlatBits(2000, 9, false); }},
    {"black333", [] { return FlatBits(333, 9, true); }},
    {"black6000", [] { return FlatBits(6000, 3, true); }},
};

TOracleOptions LibtiffOptions(const TFaxCase& c, int fillOrder, bool ourData) {
    TOracleOptions o;
    o.fillOrder = fillOrder;
    o.rowsPerStrip = 32;
    o.yResolution = c.yResolution;
    switch (c.kind) {
    case TFax::MH: o.compression = COMPRESSION_CCITTRLE; break;
    case TFax::G3_1D:
        o.compression = COMPRESSION_CCITTFAX3;
        o.group3Options = ourData ? 0 : c.g3Options;
        if (ourData) o.faxMode = FAXMODE_NOEOL | FAXMODE_NORTC;  // our 1D rows carry no EOL
        break;
    case TFax::G3_2D:
        o.compression = COMPRESSION_CCITTFAX3;
        o.group3Options = GROUP3OPT_2DENCODING | (ourData ? 0 : c.g3Options);
        break;
    case TFax::G4: o.compression = COMPRESSION_CCITTFAX4; break;
    }
    return o;
}

std::vector<std::string> OurEncode(const TOracleImage& img, TFax kind, int fillOrder, int rowsPerStrip) {
    std::vector<std::string> strips;
    bool aborting = false;
    for (int y0 = 0; y0 < img.height; y0 += rowsPerStrip) {
        TMemorySink sink;
        TFaxEncoderState st;
        auto enc = kind == TFax::MH ? EncodeMHRow : kind == TFax::G3_1D ? EncodeFaxRow1D
                 : kind == TFax::G3_2D ? EncodeFaxRow2D : EncodeG4Row;
        for (int y = y0; y < std::min(img.height, y0 + rowsPerStrip); ++y) enc(img.Row(y), img.width, sink, fillOrder, aborting, st);
        enc(nullptr, img.width, sink, fillOrder, aborting, st);
        EXPECT_FALSE(st.hasReference);
        EXPECT_EQ(st.pendingBits, 0);
        strips.push_back(sink.bytes);
    }
    EXPECT_FALSE(aborting);
    return strips;
}

TFaxCoding Coding(TFax kind) {
    return kind == TFax::MH ? fcModifiedHuffman : kind == TFax::G3_1D ? fcGroup3OneD
         : kind == TFax::G3_2D ? fcGroup3TwoD : fcGroup4;
}

// Our strip readers over the strips; rows white = 1. Every strip must be
// whole unless `results` collects the strips' results instead.
std::vector<uint8_t> OurDecode(const std::vector<std::string>& strips, int rowsPerStrip, int width, int height,
                               TFax kind, int fillOrder, std::vector<TStripResult>* results = nullptr) {
    const size_t rb = size_t(width + 7) / 8;
    std::vector<uint8_t> out(size_t(height) * rb);
    for (size_t s = 0; s < strips.size(); ++s) {
        const int y0 = int(s) * rowsPerStrip, rows = std::min(height - y0, rowsPerStrip);
        TIEFaxStripReader reader(reinterpret_cast<const uint8_t*>(strips[s].data()), int64_t(strips[s].size()),
                                 Coding(kind), width, fillOrder);
        TStripResult r = reader.ReadRows(out.data() + size_t(y0) * rb, rows);
        if (results) {
            results->push_back(r);
        } else {
            EXPECT_TRUE(r.Whole()) << "strip " << s << ": " << r.reason;
            EXPECT_EQ(r.count, rows) << "strip " << s;
        }
    }
    return out;
}

// Number of code bits of one row coded one-dimensionally (the sum of the code
// lengths of its runs, counted from the tables).
int RowCodeBits(const TOracleImage& img, int y) {
    int bits = 0, x = 0, black = 0;
    auto pixel = [&](int px) { return (img.Row(y)[px / 8] >> (7 - px % 8)) & 1; };
    do {
        int e = x;
        while (e < img.width && pixel(e) == black) ++e;
        int n = e - x;
        const TFaxRunCode* t = black ? IEFaxBlackCodes : IEFaxWhiteCodes;
        while (n >= 64) {
            int m = n <= 2560 ? n / 64 : 40;
            bits += t[63 + m].length;
            n -= 64 * m;
        }
        bits += t[n].length;
        x = e;
        black ^= 1;
    } while (x < img.width);
    return bits;
}

using TFaxParam = std::tuple<TFaxCase, TImageCase, int>;

class FaxCrossCheck : public ::testing::TestWithParam<TFaxParam> {};
class FaxEncodeCheck : public ::testing::TestWithParam<TFaxParam> {};

TEST_P(FaxEncodeCheck, OurStripsDecodeWithLibtiff) {
    auto [fc, ic, fillOrder] = GetParam();
    TOracleImage img = ic.make();
    if (fc.kind == TFax::G3_1D) {
        // libtiff 4.5 cannot decode one-dimensional Group 3 rows without EOLs,
        // not even its own. The chain instead: each row's codes are those of our
        // Modified Huffman row (which libtiff judges), and the strip is those
        // codes back to back, padded once at the end.
        auto strips = OurEncode(img, TFax::G3_1D, fillOrder, 32);
        auto mh = OurEncode(img, TFax::MH, fillOrder, 1);
        for (size_t s = 0; s < strips.size(); ++s) {
            std::string expect;
            for (int y = int(s) * 32; y < std::min(img.height, int(s + 1) * 32); ++y) {
                std::string row = BytesToBits(mh[y], fillOrder);
                int used = RowCodeBits(img, y);
                expect += row.substr(0, used);
                EXPECT_EQ(row.substr(used).find('1'), std::string::npos);
            }
            expect += std::string((8 - expect.size() % 8) % 8, '0');
            EXPECT_EQ(BytesToBits(strips[s], fillOrder), expect) << "strip " << s;
        }
        return;
    }
    TempDir dir;
    auto strips = OurEncode(img, fc.kind, fillOrder, 32);
    LibtiffWriteRaw(dir / "ours.tif", img, LibtiffOptions(fc, fillOrder, true), strips);
    EXPECT_EQ(LibtiffDecode(dir / "ours.tif", img), img.pixels);
}

TEST_P(FaxCrossCheck, LibtiffStripsDecodeWithOurs) {
    auto [fc, ic, fillOrder] = GetParam();
    TOracleImage img = ic.make();
    TempDir dir;
    LibtiffWrite(dir / "lt.tif", img, LibtiffOptions(fc, fillOrder, false));
    int rps = 0;
    auto strips = LibtiffRawStrips(dir / "lt.tif", &rps);
    auto rows = OurDecode(strips, rps, img.width, img.height, fc.kind, fillOrder);
    EXPECT_EQ(InvertBits(rows, img.width, img.height), img.pixels);
}

std::string FaxParamName(const ::testing::TestParamInfo<TFaxParam>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name + "_FO" +
           std::to_string(std::get<2>(info.param));
}

std::vector<TFaxCase> EncoderCases() {
    std::vector<TFaxCase> out;
    for (const TFaxCase& c : kFaxCases)
        if (!c.g3Options) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(All, FaxCrossCheck,
                         ::testing::Combine(::testing::ValuesIn(kFaxCases), ::testing::ValuesIn(kImages),
                                            ::testing::Values(1, 2)),
                         FaxParamName);
INSTANTIATE_TEST_SUITE_P(All, FaxEncodeCheck,
                         ::testing::Combine(::testing::ValuesIn(EncoderCases()), ::testing::ValuesIn(kImages),
                                            ::testing::Values(1, 2)),
                         FaxParamName);

// Real Group 4 files written by other software decode like libtiff decodes them.
TEST(FaxCorpus, Group4FilesDecodeLikeLibtiff) {
    for (const char* name : {"pillow/hopper_g4.tif", "pillow/g4-fillorder-test.tif", "pillow/g4-multi.tiff"}) {
        SCOPED_TRACE(name);
        auto path = TestDataDir() / name;
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(t);
        uint32_t w = 0, h = 0;
        uint16_t fo = 1, photometric = 0, compression = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fo);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(t);
        ASSERT_EQ(compression, COMPRESSION_CCITTFAX4);
        TOracleImage shape{int(w), int(h), 1, 1, photometric, {}};
        int rps = 0;
        auto strips = LibtiffRawStrips(path, &rps);
        auto ours = OurDecode(strips, rps, shape.width, shape.height, TFax::G4, fo);
        auto theirs = LibtiffDecode(path, shape);
        // libtiff gives the stored bits, 1 = black for WhiteIsZero; ours are white = 1.
        if (photometric == PHOTOMETRIC_MINISWHITE) ours = InvertBits(ours, shape.width, shape.height);
        else ours = InvertBits(InvertBits(ours, shape.width, shape.height), shape.width, shape.height);
        EXPECT_EQ(ours, theirs);
    }
}


// Exact code sequences for the long-run rules.
TEST(FaxEncoder, LongRunsUseMakeupAndExtendedCodes) {
    struct TCase {
        const char* name;
        TOracleImage img;
        std::string bits;
    } cases[] = {
        // white 1728: make-up 1728, terminating 0 white; padded to a byte
        {"white1728", FlatBits(1728, 1, false), "010011011" "00110101" "0000000"},
        // black 3000: white 0, extended make-up 2560, make-up 384, terminating 56 black
        {"black3000", FlatBits(3000, 1, true),
         "00110101" "000000011111" "000000110100" "000000101000" "0000"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemorySink sink;
        TFaxEncoderState st;
        bool aborting = false;
        EncodeMHRow(c.img.Row(0), c.img.width, sink, 1, aborting, st);
        EXPECT_EQ(BytesToBits(sink.bytes), c.bits);
    }
}

// The encoders hold partial bytes between rows and pad only at the strip's end;
// Group 4 ends with EOFB; FillOrder 2 reverses the bits of every byte.
TEST(FaxEncoder, StripEndsAndFillOrder) {
    TOracleImage white8 = FlatBits(8, 1, false);
    struct TCase {
        const char* name;
        decltype(&EncodeG4Row) enc;
        std::string bits;
    } cases[] = {
        {"G4", EncodeG4Row, "1" "000000000001" "000000000001" "0000000"},
        {"G3_2D", EncodeFaxRow2D, "000000000001" "1" "10011" "000000000001" "00"},
        {"G3_1D", EncodeFaxRow1D, "10011" "000"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int fo : {1, 2}) {
            TMemorySink sink;
            TFaxEncoderState st;
            bool aborting = false;
            c.enc(white8.Row(0), 8, sink, fo, aborting, st);
            c.enc(nullptr, 8, sink, fo, aborting, st);
            std::string got = sink.bytes;
            if (fo == 2)
                for (auto& ch : got) {
                    uint8_t v = uint8_t(ch), r = 0;
                    for (int b = 0; b < 8; ++b) if (v & (1 << b)) r |= 0x80 >> b;
                    ch = char(r);
                }
            EXPECT_EQ(BytesToBits(got), c.bits) << "fill order " << fo;
        }
    }
}

TEST(FaxEncoder, ShortWriteSetsAbort) {
    TOracleImage img = TextPage(1728, 40, 9);
    TMemorySink sink;
    sink.limit = 10;
    TFaxEncoderState st;
    bool aborting = false;
    for (int y = 0; y < img.height; ++y) EncodeG4Row(img.Row(y), img.width, sink, 1, aborting, st);
    EncodeG4Row(nullptr, img.width, sink, 1, aborting, st);
    EXPECT_TRUE(aborting);
}

// The pixel-row entry must decode against the reference it is given, even
// when the calls for several strips (of two widths) take turns.
TEST(FaxDecoder, InterleavedStripsDecodeAgainstTheirOwnReference) {
    const TOracleImage images[] = {TextPage(640, 40, 21), NoiseBits(640, 40, 22, 40), TextPage(1001, 40, 23)};
    struct TStrip {
        std::string data;
        std::vector<uint8_t> ref, rows;
        int64_t bit = 0;
    } strips[3];
    for (int i = 0; i < 3; ++i) {
        strips[i].data = OurEncode(images[i], TFax::G4, 1, 40)[0];
        strips[i].ref.assign(size_t(images[i].width + 7) / 8, 0xFF);
    }
    for (int y = 0; y < 40; ++y) {
        for (int i = 0; i < 3; ++i) {
            TStrip& s = strips[i];
            std::vector<uint8_t> row(s.ref.size());
            TStripResult r = DecodeFaxRow2D(row.data(), s.ref.data(), images[i].width,
                                            reinterpret_cast<const uint8_t*>(s.data.data()), int64_t(s.data.size()),
                                            s.bit, 1, false);
            ASSERT_TRUE(r.Whole()) << "image " << i << " row " << y << ": " << r.reason;
            s.rows.insert(s.rows.end(), row.begin(), row.end());
        }
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(InvertBits(strips[i].rows, images[i].width, 40), images[i].pixels) << i;
}

// Hand-made bit strings for the decoder rules libtiff's writer never exercises.
TEST(FaxDecoder, UncompressedModeWordsPaintPixels) {
    // G4, width 8: 2D extension, "1" (black), "01" (white, black), "000001"
    // (5 white), exit with 0 white and the next colour white.
    std::string data = BitsToBytes("0000001111" "1" "01" "000001" "0000001" "0");
    std::vector<uint8_t> ref(1, 0xFF), row(1);
    int64_t bit = 0;
    TStripResult r = DecodeFaxRow2D(row.data(), ref.data(), 8, reinterpret_cast<const uint8_t*>(data.data()),
                                    int64_t(data.size()), bit, 1, false);
    EXPECT_TRUE(r.Whole()) << r.reason;
    EXPECT_EQ(bit, 27);
    EXPECT_EQ(row[0], 0x5F);  // B W B W W W W W, white = 1
    EXPECT_EQ(ref[0], 0x5F);
}

TEST(FaxDecoder, Group3OneDimensionalWithAndWithoutEOLsAgree) {
    TOracleImage img = TextPage(640, 30, 5);
    auto noEol = OurEncode(img, TFax::G3_1D, 1, 30);
    // The same rows, each preceded by an EOL (fill zeros before some of them).
    std::string bits;
    {
        bool aborting = false;
        for (int y = 0; y < img.height; ++y) {
            bits += std::string(y % 3, '0') + "000000000001";
            TMemorySink exact;
            TFaxEncoderState st;
            EncodeFaxRow1D(img.Row(y), img.width, exact, 1, aborting, st);
            bits += BytesToBits(exact.bytes);
            for (int k = st.pendingBits - 1; k >= 0; --k) bits += char('0' + ((st.pendingByte >> k) & 1));
        }
    }
    std::vector<std::string> withEol{BitsToBytes(bits)};
    auto a = OurDecode(noEol, 30, img.width, img.height, TFax::G3_1D, 1);
    auto b = OurDecode(withEol, 30, img.width, img.height, TFax::G3_1D, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(InvertBits(a, img.width, img.height), img.pixels);
}

TEST(FaxDecoder, ModifiedHuffmanRowsStartOnByteBoundaries) {
    // width 5 black-white pattern: every row ends mid-byte.
    TOracleImage img = NoiseBits(5, 12, 77, 50);
    auto strips = OurEncode(img, TFax::MH, 1, 12);
    auto rows = OurDecode(strips, 12, 5, 12, TFax::MH, 1);
    EXPECT_EQ(InvertBits(rows, 5, 12), img.pixels);
}

// Data that ends early: rows after the end are white, the row being decoded
// keeps what it had, nothing reads outside the data (the sanitizer build).
TEST(FaxDecoder, TruncatedDataGivesFewerRows) {
    TOracleImage img = TextPage(1728, 64, 11);
    for (TFax kind : {TFax::MH, TFax::G3_1D, TFax::G3_2D, TFax::G4}) {
        auto full = OurEncode(img, kind, 1, 64)[0];
        for (size_t cut : {size_t(0), size_t(1), full.size() / 3, full.size() / 2, full.size() - 1}) {
            SCOPED_TRACE("kind " + std::to_string(int(kind)) + " cut " + std::to_string(cut));
            std::vector<TStripResult> results;
            auto rows = OurDecode({full.substr(0, cut)}, 64, img.width, img.height, kind, 1, &results);
            ASSERT_EQ(rows.size(), size_t(64) * 216);
            if (cut <= full.size() / 2) {  // the last byte may hold no more than the end code
                EXPECT_LT(results[0].count, 64);
                EXPECT_FALSE(results[0].Whole());
            }
            // The last rows are past the data: all white.
            EXPECT_TRUE(std::all_of(rows.end() - 216, rows.end(), [](uint8_t v) { return v == 0xFF; }));
        }
    }
}

TEST(FaxDecoder, RandomDataNeverFails) {
    std::mt19937 r(123);
    for (int trial = 0; trial < 200; ++trial) {
        std::string junk(size_t(r() % 400), '\0');
        for (auto& c : junk) c = char(r() % 4 == 0 ? 0 : r());
        for (TFax kind : {TFax::MH, TFax::G3_1D, TFax::G3_2D, TFax::G4}) {
            std::vector<TStripResult> results;
            OurDecode({junk}, 50, 97, 50, kind, trial % 2 ? 1 : 2, &results);
            EXPECT_LE(results[0].count, 50);
        }
    }
}

// One row (width 8, all-white reference) from hand-made bits: what it gives
// and how it is reported.
TEST(FaxDecoder, InvalidCodesAreReported) {
    const std::string eol = "000000000001", white8 = "10011";
    using S = TStripStatus;
    struct TCase {
        const char* name;
        TFax kind;
        std::string bits;
        int64_t count;
        S status;
        const char* reason;
        uint8_t row;  // white = 1
    } cases[] = {
        {"1D valid", TFax::G3_1D, white8, 1, S::whole, nullptr, 0xFF},
        {"1D EOL then the row", TFax::G3_1D, eol + white8, 1, S::whole, nullptr, 0xFF},
        {"1D prefix that codes no run", TFax::MH, "000000001" + white8, 1, S::damaged, kStripBadCode, 0xFF},
        {"1D run past the row", TFax::G3_1D, "10100" /* white 9 */, 1, S::damaged, kStripBadCode, 0xFF},
        {"1D premature EOL", TFax::G3_1D, "0111" /* white 2 */ + eol, 0, S::unusable, kStripBadCode, 0xC0},
        {"1D data ends mid-row", TFax::MH, "0111" /* white 2 */ "11" /* black 2 */, 0, S::unusable,
         kStripEndedEarly, 0xCF},
        {"2D valid", TFax::G4, "010" /* a1 = 7 */ "1" /* to the end */, 1, S::whole, nullptr, 0xFE},
        {"2D no mode code matches", TFax::G4, "000000100000" "1", 1, S::damaged, kStripBadCode, 0xFF},
        {"2D fill in Group 4", TFax::G4, "000000000000" "1", 1, S::damaged, kStripBadCode, 0xFF},
        {"2D vertical step past the row", TFax::G4, "0000011" /* b1 + 3 */, 1, S::damaged, kStripBadCode, 0xFF},
        {"2D run pair past the row", TFax::G4, "001" "0111" /* white 2 */ "00011" /* black 7 */, 1,
         S::damaged, kStripBadCode, 0xC0},
        {"2D end of block mid-row", TFax::G4, "010" + eol + eol, 0, S::unusable, kStripEndedEarly, 0xFE},
        {"2D end of block first", TFax::G4, eol + eol, 0, S::unusable, kStripEndedEarly, 0xFF},
        {"G3 2D valid", TFax::G3_2D, eol + "0" "1", 1, S::whole, nullptr, 0xFF},
        {"G3 2D vertical step past the row", TFax::G3_2D, eol + "0" "0000011", 1, S::damaged, kStripBadCode, 0xFF},
        {"G3 2D premature EOL", TFax::G3_2D, eol + "0" "010" + eol, 0, S::unusable, kStripBadCode, 0xFE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TStripResult> results;
        auto rows = OurDecode({BitsToBytes(c.bits)}, 1, 8, 1, c.kind, 1, &results);
        EXPECT_EQ(results[0].count, c.count);
        EXPECT_EQ(results[0].status, c.status);
        EXPECT_EQ(results[0].reason, c.reason);
        EXPECT_EQ(int(rows[0]), int(c.row));
    }
}

}  // namespace
