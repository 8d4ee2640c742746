// The row converter: one case per kind of TIFF row, with hand-made rows and
// the expected bytes worked out from the formulas. Every source row sits at
// the end of a readable page followed by an unreadable one, so reading past
// it crashes the test; target and alpha rows carry guard bytes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/tiff/TIFFRowConvert.h"
#include "imageio/IEColorConvert.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEGlobalSettings.h"
#include "imaging/TIEICC.h"
#include "platform/colour/IEColorService.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Bytes placed right before an inaccessible page.
class TGuardedRow {
public:
    // Maps the byte count rounded up to whole pages, plus one more page, then places the bytes
    // flush against that last page. With 4096-byte pages and 6 bytes, pages_ is ((6 + 4095) / 4096
    // + 1) x 4096 = 8192. The second page is made inaccessible, and data_ lands at base_ + 4090. A
    // read of data_[6] therefore faults instead of quietly returning whatever follows.
    explicit TGuardedRow(const TBytes& bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // One page more than the bytes need; that extra page becomes the guard.
        pages_ = ((bytes.size() + page - 1) / page + 1) * page;
        base_ = static_cast<uint8_t*>(mmap(nullptr, pages_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // The last page of the mapping gets no access at all, so any read or write that runs past
        // the row ends the test with a fault.
        mprotect(base_ + pages_ - page, page, PROT_NONE);
        // The copy ends exactly at the start of the guard page, so the first byte after the row is
        // unreadable.
        data_ = base_ + pages_ - page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    // Unmaps the whole mapping, guard page included. RunCase keeps each row in a unique_ptr, so
    // the mapping lives until the conversion has been checked.
    ~TGuardedRow() { munmap(base_, pages_); }
    uint8_t* data() { return data_; }

private:
    // Start of the mapping, as needed by munmap.
    uint8_t* base_ = nullptr;
    // First byte of the copied row, which ends right before the guard page.
    uint8_t* data_ = nullptr;
    // Length of the whole mapping in bytes, always a whole number of pages including the guard
    // page.
    size_t pages_ = 0;
};

// Filler for the bytes after each target row. It differs from kAlphaGuard, so a target byte
// written into the alpha row, or the reverse, shows up.
constexpr uint8_t kGuard = 0xA5;
constexpr uint8_t kAlphaGuard = 0x5A;
// Number of guard bytes appended after each target and alpha row. Any of them that changes means
// the converter wrote past the row.
constexpr int kGuardBytes = 16;

// B, G, R of palette entry i.
TBytes Map(int entries) {
    // Entry i is stored as B 10+i, G 100+i, R 200+i. The uint8_t casts wrap for large i, so entry
    // 255 is 9, 99, 199. Entry(i) wraps the same way, so expectations still match.
    TBytes m;
    for (int i = 0; i < entries; ++i) m.insert(m.end(), {uint8_t(10 + i), uint8_t(100 + i), uint8_t(200 + i)});
    return m;
}
// Must produce the same bytes as entry i of Map, because palette expectations are built from it.
TBytes Entry(int i) { return {uint8_t(10 + i), uint8_t(100 + i), uint8_t(200 + i)}; }
// Joins byte vectors in order, to build an expected row pixel by pixel.
TBytes Cat(std::initializer_list<TBytes> parts) {
    TBytes r;
    for (const TBytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
// Each gray value is repeated three times, because a gray pixel converted to ie24RGB has equal B,
// G and R.
TBytes Grays(std::initializer_list<int> values) {
    TBytes r;
    for (int v : values) r.insert(r.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
    return r;
}

// Fills only depth, sample count and photometric. Any other field a case needs is set by the
// helpers below or by a lambda.
TTIFFImageValues Values(int bits, int samples, int photometric) {
    TTIFFImageValues v;
    v.bitsPerSample = bits;
    v.samplesPerPixel = samples;
    v.photometric = TTIFFPhotometricCode(photometric);
    return v;
}

// One conversion to check. dst is the exact expected target row without guards, and src holds
// every plane back to back.
struct TCase {
    std::string name;
    TTIFFImageValues values;
    TIEPixelFormat target;
    int64_t width;
    TBytes src;
    TBytes dst;
    TBytes alpha = {};  // empty: the alpha row stays untouched
    // Passed to the converter as its alpha switch. Cases with false keep alpha empty, because the
    // alpha row must then stay all guard bytes.
    bool withAlpha = true;
};

// Works on a copy, so a shared base value such as gray16 is never changed by a case.
TTIFFImageValues With(TTIFFImageValues v, const std::function<void(TTIFFImageValues&)>& change) {
    change(v);
    return v;
}
TTIFFImageValues BigEndian(TTIFFImageValues v) {
    v.littleEndian = false;
    return v;
}
// The code values used in these cases are 2, 3 and 4 for the fax kinds, 5 for LZW and 32946 for
// Deflate, matching the case names.
TTIFFImageValues Compressed(TTIFFImageValues v, int compression) {
    v.compression = TTIFFCompressionCode(compression);
    return v;
}
TTIFFImageValues Extra(TTIFFImageValues v, std::vector<uint16_t> extra) {
    v.extraSamples = std::move(extra);
    return v;
}
// The colour map gets exactly 2^bits entries, one for every index the depth can hold.
TTIFFImageValues Palette(int bits, int samples) {
    TTIFFImageValues v = Values(bits, samples, 3);
    v.colorMap = Map(1 << bits);
    return v;
}

// Planes are given one after the other, each SourceRowBytes(width) long.
void RunCase(const TCase& c, bool planar) {
    SCOPED_TRACE(c.name);
    TTIFFRowConverter conv(c.values, c.target, c.withAlpha, nullptr);
    ASSERT_TRUE(conv.Supported());
    // For planar cases this is the length of one plane, not of the whole pixel.
    const int64_t rowBytes = conv.SourceRowBytes(c.width);
    const int planes = planar ? c.values.samplesPerPixel : 1;
    // Precondition: the case must supply exactly one row per plane. A wrong length is a mistake in
    // the case, caught here before any conversion.
    ASSERT_EQ(int64_t(c.src.size()), rowBytes * planes) << "source row length";
    std::vector<std::unique_ptr<TGuardedRow>> rows;
    std::vector<uint8_t*> planePtrs;
    for (int p = 0; p < planes; ++p) {
        // Every plane gets its own guard page, so an overread of any plane faults, not only the
        // last one.
        rows.push_back(std::make_unique<TGuardedRow>(TBytes(c.src.begin() + p * rowBytes, c.src.begin() + (p + 1) * rowBytes)));
        planePtrs.push_back(rows.back()->data());
    }
    TBytes dst(c.dst.size() + kGuardBytes, kGuard);
    TBytes alpha(size_t(c.width) + kGuardBytes, kAlphaGuard);
    // Planar rows go through ConvertPlanes with an array of plane pointers; chunky rows pass the
    // single piece to ConvertRow.
    if (planar)
        conv.ConvertPlanes(planePtrs.data(), c.width, dst.data(), alpha.data());
    else
        conv.ConvertRow(planePtrs[0], c.width, dst.data(), alpha.data());
    EXPECT_EQ(TBytes(dst.begin(), dst.begin() + c.dst.size()), c.dst);
    // Any changed byte after the expected length means the converter wrote more bytes than the row
    // holds.
    EXPECT_EQ(TBytes(dst.begin() + c.dst.size(), dst.end()), TBytes(kGuardBytes, kGuard)) << "wrote past the row";
    // An empty alpha in the case means the alpha row must come back unchanged, all kAlphaGuard.
    TBytes expectAlpha = c.alpha.empty() ? TBytes(size_t(c.width), kAlphaGuard) : c.alpha;
    // Pads the expectation with guard bytes, so the alpha tail is checked as well.
    expectAlpha.resize(alpha.size(), kAlphaGuard);
    EXPECT_EQ(alpha, expectAlpha);
    // The converter was given no parameters, so no case may report that a colour profile was used.
    EXPECT_FALSE(conv.UsedColorProfile());
}

TEST(TiffRowConvert, ColourRows) {
    const TTIFFImageValues rgb = Values(8, 3, 2), rgba = Values(8, 4, 2);
    const TTIFFImageValues rgb16 = Values(16, 3, 2);
    // Worked CMYK example with K: stored 155, 55, 205, 127 invert to 100, 200, 50, 128. R = 100 x
    // 128 / 255 = 50, G = 200 x 128 / 255 = 100 and B = 50 x 128 / 255 = 25, each truncated, which
    // gives BGR 25, 100, 50. For 16 bits, the LE word 34 12 is 0x1234, and its high byte 0x12 is
    // kept.
    const TCase cases[] = {
        {"RGB 3x8", rgb, ie24RGB, 2, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {"RGB 4x8, fourth sample is alpha", rgba, ie24RGB, 2, {1, 2, 3, 9, 4, 5, 6, 8}, {3, 2, 1, 6, 5, 4}, {9, 8}},
        {"RGB 4x8, alpha ignored", rgba, ie24RGB, 2, {1, 2, 3, 9, 4, 5, 6, 8}, {3, 2, 1, 6, 5, 4}, {}, false},
        // Associated alpha: the colours stay premultiplied, as stored, so
        // that a save gives back the same bytes.
        {"RGB 5x8 associated alpha", Extra(Values(8, 5, 2), {1, 0}), ie24RGB, 2,
         {100, 50, 10, 200, 7, 200, 0, 0, 0, 7}, {10, 50, 100, 0, 0, 200}, {200, 0}},
        {"RGB 5x8 associated alpha ignored", Extra(Values(8, 5, 2), {1, 0}), ie24RGB, 1, {100, 50, 10, 200, 7},
         {10, 50, 100}, {}, false},
        {"RGB 5x8 unassociated second extra", Extra(Values(8, 5, 2), {0, 2}), ie24RGB, 1, {10, 20, 30, 40, 50},
         {30, 20, 10}, {50}},
        {"RGB 6x8 unspecified extras: the first to the mask", Extra(Values(8, 6, 2), {0, 0, 0}), ie24RGB, 1,
         {10, 20, 30, 40, 50, 60}, {30, 20, 10}, {40}},
        // 16 bits: the high byte of each word.
        {"RGB 3x16 LE", rgb16, ie24RGB, 1, {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}, {0x00, 0xAB, 0x12}},
        {"RGB 3x16 BE", BigEndian(rgb16), ie24RGB, 1, {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF}, {0x00, 0xAB, 0x12}},
        {"RGB 3x16 LE to ieRGB48", rgb16, ieRGB48, 1, {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00},
         {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}},
        {"RGB 3x16 BE to ieRGB48", BigEndian(rgb16), ieRGB48, 1, {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF},
         {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}},
        {"RGB 4x16 drops the fourth", Values(16, 4, 2), ie24RGB, 2,
         {0, 1, 0, 2, 0, 3, 0, 9, 0, 4, 0, 5, 0, 6, 0, 9}, {3, 2, 1, 6, 5, 4}},
        // 0x7C30: red 31, green 1, blue 16, each shifted left by 3.
        {"RGB 1x16 5-5-5 LE", Values(16, 1, 2), ie24RGB, 1, {0x30, 0x7C}, {128, 8, 248}},
        {"RGB 1x16 5-5-5 BE", BigEndian(Values(16, 1, 2)), ie24RGB, 1, {0x7C, 0x30}, {128, 8, 248}},
        // CMYK: stored 0 = no ink; inverted, then R = C' x K' / 255.
        {"CMYK 4x8", Values(8, 4, 5), ie24RGB, 2, {0, 0, 0, 0, 255, 0, 128, 0}, {255, 255, 255, 127, 255, 0}},
        {"CMYK 4x8 with K", Values(8, 4, 5), ie24RGB, 1, {155, 55, 205, 127}, {25, 100, 50}},
        {"CMYK 4x8 to ieCMYK", Values(8, 4, 5), ieCMYK, 1, {0, 1, 128, 255}, {255, 254, 127, 0}},
        {"CMYK 5x8 alpha", Extra(Values(8, 5, 5), {2}), ie24RGB, 1, {155, 55, 205, 127, 77}, {25, 100, 50}, {77}},
        {"CMYK 5x8 to ieCMYK, alpha", Extra(Values(8, 5, 5), {1}), ieCMYK, 1, {0, 1, 2, 3, 9}, {255, 254, 253, 252},
         {9}},
        // An unspecified fifth sample travels in the mask too, so a save keeps it.
        {"CMYK 5x8 without ExtraSamples", Values(8, 5, 5), ieCMYK, 1, {0, 1, 2, 3, 9}, {255, 254, 253, 252}, {9}},
        {"CMYK 5x8 ExtraSamples 0", Extra(Values(8, 5, 5), {0}), ieCMYK, 1, {0, 1, 2, 3, 9}, {255, 254, 253, 252},
         {9}},
        {"CMYK 4x16 LE", Values(16, 4, 5), ie24RGB, 1, {0xFF, 155, 0, 55, 0x11, 205, 0, 127}, {25, 100, 50}},
        {"CMYK 4x16 BE", BigEndian(Values(16, 4, 5)), ie24RGB, 1, {155, 0xFF, 55, 0, 205, 0x11, 127, 0},
         {25, 100, 50}},
        {"CMYK 4x16 BE to ieCMYK", BigEndian(Values(16, 4, 5)), ieCMYK, 1, {0, 9, 1, 9, 2, 9, 255, 9},
         {255, 254, 253, 0}},
        {"CIELab to ieCIELab keeps the bytes", Values(8, 3, 8), ieCIELab, 2, {200, 0x80, 0x7F, 0, 1, 2},
         {200, 0x80, 0x7F, 0, 1, 2}},
    };
    // All colour cases are chunky, one interleaved row per call.
    for (const TCase& c : cases) RunCase(c, false);
}

TEST(TiffRowConvert, PaletteRows) {
    // Worked palette packing. Palette 3 reads 10101011 10000000 as 101, 010, 111, which are
    // indexes 5, 2 and 7, the third index spanning the byte boundary. Palette 4 reads 0x3F 0xA0 as
    // nibbles 3, 15, 10. In the short map case, index 200 has no entry and is expected as black.
    const TCase cases[] = {
        {"palette 1x1", Palette(1, 1), ie24RGB, 3, {0b10100000}, Cat({Entry(1), Entry(0), Entry(1)})},
        // A fax decoder's 1 is white, which is index 0.
        {"palette 1x1 fax", Compressed(Palette(1, 1), 3), ie24RGB, 3, {0b10100000},
         Cat({Entry(0), Entry(1), Entry(0)})},
        // The second sample is alpha as stored: 255 is opaque.
        {"palette 2x8 alpha", Palette(8, 2), ie24RGB, 2, {2, 55, 0, 255}, Cat({Entry(2), Entry(0)}), {55, 255}},
        {"palette 2x8 to ie8p", Palette(8, 2), ie8p, 2, {2, 55, 0, 255}, {2, 0}, {55, 255}},
        {"palette 2x8 alpha ignored", Palette(8, 2), ie24RGB, 1, {2, 55}, Entry(2), {}, false},
        {"palette 2", Palette(2, 1), ie24RGB, 4, {0b00011011}, Cat({Entry(0), Entry(1), Entry(2), Entry(3)})},
        {"palette 3", Palette(3, 1), ie24RGB, 3, {0b10101011, 0b10000000}, Cat({Entry(5), Entry(2), Entry(7)})},
        {"palette 4", Palette(4, 1), ie24RGB, 3, {0x3F, 0xA0}, Cat({Entry(3), Entry(15), Entry(10)})},
        {"palette 8", Palette(8, 1), ie24RGB, 2, {255, 7}, Cat({Entry(255), Entry(7)})},
        {"palette 8 to ie8p", Palette(8, 1), ie8p, 3, {255, 7, 0}, {255, 7, 0}},
        {"palette 4 to ie8p", Palette(4, 1), ie8p, 3, {0x3F, 0xA0}, {3, 15, 10}},
        // A colour map shorter than the indexes: missing entries are black.
        {"short colour map", With(Palette(8, 1), [](TTIFFImageValues& v) { v.colorMap = Map(2); }), ie24RGB, 2,
         {1, 200}, Cat({Entry(1), {0, 0, 0}})},
    };
    // Palette cases are chunky as well.
    for (const TCase& c : cases) RunCase(c, false);
}

TEST(TiffRowConvert, GrayRows) {
    const TTIFFImageValues black = Values(8, 1, 1), white = Values(8, 1, 0);
    const TTIFFImageValues gray16 = Values(16, 1, 1);
    // Sample format 2 marks the samples as signed; the cases expect 0x8000 added, so -1 (0xFFFF)
    // becomes 0x7FFF.
    auto sf2 = [](TTIFFImageValues v) {
        v.sampleFormat = 2;
        return v;
    };
    // Worked gray values. In 4 bits, 0x8 x 17 = 136, and WhiteIsZero gives 255 - 136 = 119. The
    // 7-bit row FE 06 00 splits into 1111111, 0000001 and 1000000, which are 127, 1 and 64,
    // doubled to 254, 2 and 128. 16-bit WhiteIsZero inverts 0x1234 to 0xEDCB before taking the
    // high byte, 0xED. In the Look@Molli case, 0x0ABC is read as 0xAB, a shift of 4 bits, only for
    // that exact software string; v1.2 gets the plain high byte 0x0A.
    const TCase cases[] = {
        {"gray 8", black, ie24RGB, 3, {0, 7, 255}, Grays({0, 7, 255})},
        {"gray 8 WhiteIsZero", white, ie24RGB, 3, {0, 7, 255}, Grays({255, 248, 0})},
        {"gray 8 to ie8g", black, ie8g, 3, {0, 7, 255}, {0, 7, 255}},
        {"gray 8 WhiteIsZero to ie8g", white, ie8g, 2, {0, 7}, {255, 248}},
        // 4 bits x 17, 2 bits x 85, 7 bits x 2.
        {"gray 4", Values(4, 1, 1), ie24RGB, 3, {0x0F, 0x80}, Grays({0, 255, 136})},
        {"gray 4 WhiteIsZero", Values(4, 1, 0), ie8g, 3, {0x0F, 0x80}, {255, 0, 119}},
        {"gray 2", Values(2, 1, 1), ie8g, 4, {0b00011011}, {0, 85, 170, 255}},
        {"gray 2 odd width", Values(2, 1, 1), ie24RGB, 5, {0b00011011, 0b11000000}, Grays({0, 85, 170, 255, 255})},
        {"gray 7", Values(7, 1, 1), ie8g, 3, {0xFE, 0x06, 0x00}, {254, 2, 128}},
        {"gray 2x8 alpha", Values(8, 2, 1), ie24RGB, 2, {10, 20, 30, 40}, Grays({10, 30}), {20, 40}},
        {"gray 2x8 to ie8g", Values(8, 2, 1), ie8g, 2, {10, 20, 30, 40}, {10, 30}, {20, 40}},
        {"gray 2x8 WhiteIsZero alpha", Values(8, 2, 0), ie24RGB, 2, {10, 20, 30, 40}, Grays({245, 225}), {20, 40}},
        {"gray 3x8 alpha is the second", Values(8, 3, 1), ie24RGB, 1, {10, 20, 30}, Grays({10}), {20}},
        {"gray 2x8 alpha ignored", Values(8, 2, 1), ie24RGB, 1, {10, 20}, Grays({10}), {}, false},
        {"gray 16 LE", gray16, ie24RGB, 2, {0x34, 0x12, 0xFF, 0xFF}, Grays({0x12, 0xFF})},
        {"gray 16 BE", BigEndian(gray16), ie24RGB, 1, {0x12, 0x34}, Grays({0x12})},
        {"gray 16 BE to ie16gray", BigEndian(gray16), ie16gray, 1, {0x12, 0x34}, {0x34, 0x12}},
        {"gray 16 WhiteIsZero", Values(16, 1, 0), ie24RGB, 1, {0x34, 0x12}, Grays({0xED})},
        {"gray 16 WhiteIsZero to ie16gray", Values(16, 1, 0), ie16gray, 1, {0x34, 0x12}, {0xCB, 0xED}},
        // Signed: -1, -32768 and 32767 become 0x7FFF, 0 and 0xFFFF.
        {"gray 16 signed", sf2(gray16), ie16gray, 3, {0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F},
         {0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF}},
        {"gray 16 signed BE", BigEndian(sf2(gray16)), ie24RGB, 1, {0xFF, 0xFF}, Grays({0x7F})},
        {"gray 16 signed WhiteIsZero is not shifted", sf2(Values(16, 1, 0)), ie16gray, 1, {0x00, 0x00},
         {0xFF, 0xFF}},
        {"gray 16 Look@Molli", With(gray16, [](TTIFFImageValues& v) { v.software = "Look@Molli v1.1 (c)"; }),
         ie24RGB, 2, {0xBC, 0x0A, 0xFF, 0xFF}, Grays({0xAB, 0xFF})},
        {"gray 16 another writer", With(gray16, [](TTIFFImageValues& v) { v.software = "Look@Molli v1.2"; }),
         ie24RGB, 1, {0xBC, 0x0A}, Grays({0x0A})},
        // 12 bits: 0xABC, 0x123, 0xFED packed as AB C1 23 FE D0.
        {"gray 12", Values(12, 1, 1), ie24RGB, 3, {0xAB, 0xC1, 0x23, 0xFE, 0xD0}, Grays({0xAB, 0x12, 0xFE})},
        {"gray 12 to ie16gray", Values(12, 1, 1), ie16gray, 3, {0xAB, 0xC1, 0x23, 0xFE, 0xD0},
         {0xC0, 0xAB, 0x30, 0x12, 0xD0, 0xFE}},
        {"gray 12 even width", Values(12, 1, 1), ie16gray, 2, {0xAB, 0xC1, 0x23}, {0xC0, 0xAB, 0x30, 0x12}},
    };
    // Gray cases are chunky.
    for (const TCase& c : cases) RunCase(c, false);
}

// ie1g sets white: stored rows are inverted for WhiteIsZero, fax rows
// (white already 1) for BlackIsZero.
TEST(TiffRowConvert, BilevelRows) {
    // Twelve pixels occupy 12 bits. The expected inverted row flips the four pad bits at the end
    // of the second byte too, as 0b01001111 shows.
    const TBytes row = {0b11001010, 0b10110000};
    const TBytes inverted = {0b00110101, 0b01001111};
    // Fax rows already have 1 as white, so WhiteIsZero fax rows pass through unchanged and
    // BlackIsZero fax rows are inverted. LZW and Deflate rows are handled like uncompressed ones.
    const TCase cases[] = {
        {"BlackIsZero stored", Values(1, 1, 1), ie1g, 12, row, row},
        {"transparency mask: 1 (show) is white", Values(1, 1, 4), ie1g, 12, row, row},
        {"WhiteIsZero stored", Values(1, 1, 0), ie1g, 12, row, inverted},
        {"WhiteIsZero LZW", Compressed(Values(1, 1, 0), 5), ie1g, 12, row, inverted},
        {"WhiteIsZero Deflate", Compressed(Values(1, 1, 0), 32946), ie1g, 12, row, inverted},
        {"WhiteIsZero fax 3", Compressed(Values(1, 1, 0), 3), ie1g, 12, row, row},
        {"WhiteIsZero fax 2", Compressed(Values(1, 1, 0), 2), ie1g, 12, row, row},
        {"BlackIsZero fax 4", Compressed(Values(1, 1, 1), 4), ie1g, 12, row, inverted},
        {"width 8", Values(1, 1, 0), ie1g, 8, {0x0F}, {0xF0}},
    };
    // Bilevel cases are chunky and target ie1g only.
    for (const TCase& c : cases) RunCase(c, false);
}

TEST(TiffRowConvert, SeparatePlanes) {
    // PlanarConfig 2: each sample kind comes as its own plane, and RunCase splits the source
    // accordingly.
    auto planar = [](TTIFFImageValues v) {
        v.planarConfig = 2;
        return v;
    };
    // Worked planar CMYK 5x8 example: the planes are {0,1}, {2,3}, {4,5}, {6,7}, {8,9}. Pixel 0
    // takes 0, 2, 4, 6, which invert to 255, 253, 251, 249, and its alpha 8 comes from the fifth
    // plane.
    const TCase cases[] = {
        {"RGB 3x8", planar(Values(8, 3, 2)), ie24RGB, 2, {1, 4, 2, 5, 3, 6}, {3, 2, 1, 6, 5, 4}},
        {"RGB 3x16 LE", planar(Values(16, 3, 2)), ie24RGB, 1, {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00},
         {0x00, 0xAB, 0x12}},
        {"RGB 3x16 BE to ieRGB48", BigEndian(planar(Values(16, 3, 2))), ieRGB48, 1,
         {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF}, {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}},
        {"RGB 3x16 BE", BigEndian(planar(Values(16, 3, 2))), ie24RGB, 1, {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF},
         {0x00, 0xAB, 0x12}},
        {"CMYK 4x8", planar(Values(8, 4, 5)), ie24RGB, 1, {155, 55, 205, 127}, {25, 100, 50}},
        {"CMYK 5x8 to ieCMYK", planar(Values(8, 5, 5)), ieCMYK, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {255, 253, 251, 249, 254, 252, 250, 248}, {8, 9}},
        // Every layout a chunky row takes, once its planes are side by side.
        {"RGBA 4x8", planar(Extra(Values(8, 4, 2), {2})), ie24RGB, 2, {1, 4, 2, 5, 3, 6, 200, 100},
         {3, 2, 1, 6, 5, 4}, {200, 100}},
        {"gray 2x8 to ie8g", planar(Extra(Values(8, 2, 1), {2})), ie8g, 2, {10, 20, 30, 40}, {10, 20}, {30, 40}},
        {"CIELab to ieCIELab", planar(Values(8, 3, 8)), ieCIELab, 2, {50, 60, 10, 20, 246, 236},
         {50, 10, 246, 60, 20, 236}},
        {"palette 8", planar(Palette(8, 1)), ie24RGB, 2, {3, 4}, Cat({Entry(3), Entry(4)})},
        {"palette 8 to ie8p", planar(Palette(8, 1)), ie8p, 2, {3, 4}, {3, 4}},
        {"gray 8, one plane", planar(Values(8, 1, 0)), ie8g, 2, {3, 4}, {252, 251}},
    };
    // Planar cases run through ConvertPlanes.
    for (const TCase& c : cases) RunCase(c, true);
}

// Y0 Y1 Cb Cr give two pixels; each channel truncated, then clamped.
TEST(TiffRowConvert, YCbCrTwoByOne) {
    // Two Y0 Y1 Cb Cr units. Width 3 uses all of the first unit and only Y0 of the second, so its
    // Y1 (0) is never read.
    const uint8_t units[] = {100, 200, 90, 160, 16, 0, 240, 20};
    const int width = 3;
    TBytes expected;
    for (int x = 0; x < width; ++x) {
        // Pixels x and x+1 share the unit at x / 2 x 4. x & 1 picks Y0 or Y1, and the unit's Cb
        // and Cr apply to both pixels.
        const uint8_t* u = units + x / 2 * 4;
        const double y = u[x & 1], cb = u[2] - 128.0, cr = u[3] - 128.0;
        // Truncation toward zero before clamping, matching the converter. Rounding would fail
        // cases such as R = 144.86.
        auto ch = [](double v) { return uint8_t(std::clamp(std::trunc(v), 0.0, 255.0)); };
        expected.push_back(ch(y + 1.772 * cb));
        expected.push_back(ch(y - 0.34414 * cb - 0.71414 * cr));
        expected.push_back(ch(y + 1.402 * cr));
    }
    // Worked by hand for the first pixel: B = 100 - 67.3 = 32, G = 100 + 13.07 - 22.85 = 90, R = 144.86.
    EXPECT_EQ(TBytes(expected.begin(), expected.begin() + 3), (TBytes{32, 90, 144}));
    // Subsampling 2 by 1 is the only kind accepted; 2 by 2, 1 by 1 and 4 by 1 are listed as
    // unsupported below.
    TTIFFImageValues v = Values(8, 3, 6);
    v.ycbcrSubsampling[0] = 2;
    v.ycbcrSubsampling[1] = 1;
    RunCase({"YCbCr 2x1", v, ie24RGB, width, TBytes(units, units + 8), expected}, false);
}

// sRGB from CIELab by the CIE formulas with D65 white, computed here on its
// own: the converter may differ by rounding only.
TEST(TiffRowConvert, CIELab) {
    // Six pixels as L, a, b bytes: L is scaled by 2.55, and a and b are signed bytes. They cover
    // white, black, mid gray L 136, and three coloured pixels with nonzero chroma.
    const TBytes lab = {255, 0, 0, 0, 0, 0, 136, 0, 0, 138, 0x50, 0x40, 118, 0xC0, 0x30, 80, 0x20, 0xB0};
    const int width = int(lab.size() / 3);
    // No alpha is requested, so ConvertRow gets nullptr for the alpha row below.
    TTIFFRowConverter conv(Values(8, 3, 8), ie24RGB, false, nullptr);
    ASSERT_TRUE(conv.Supported());
    TBytes src = lab, out(lab.size() + kGuardBytes, kGuard);
    conv.ConvertRow(src.data(), width, out.data(), nullptr);
    for (int x = 0; x < width; ++x) {
        const double L = lab[3 * x] / 2.55, a = int8_t(lab[3 * x + 1]), b = int8_t(lab[3 * x + 2]);
        // The CIE constants 216/24389 and 24389/27. They choose between the cube and the linear
        // part of the inverse Lab function.
        const double eps = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
        const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
        auto inv = [&](double f) { return f * f * f > eps ? f * f * f : (116 * f - 16) / kappa; };
        // X and Z are scaled by the D65 white point; Y is relative to white, which is 1.
        const double X = 0.95047 * inv(fx), Y = L > kappa * eps ? fy * fy * fy : L / kappa, Z = 1.08883 * inv(fz);
        // Linear sRGB from XYZ, one row of the matrix per channel R, G, B.
        const double lin[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                               -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                               0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
        for (int c = 0; c < 3; ++c) {
            // Out-of-gamut values are clamped before the sRGB curve, so pow never sees a negative
            // base.
            const double l = std::clamp(lin[c], 0.0, 1.0);
            const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            // The output is B, G, R, so channel c (R=0) is at offset 2 - c. A tolerance of one
            // allows for the converter's own rounding.
            EXPECT_NEAR(out[3 * x + 2 - c], s * 255, 1.0) << "pixel " << x << " channel " << c;
        }
    }
    // White and black are exact; mid gray L 136 (53.3) is sRGB 128 give or take one.
    EXPECT_EQ(TBytes(out.begin(), out.begin() + 6), (TBytes{255, 255, 255, 0, 0, 0}));
    // out[6] is the blue byte of pixel 2, the mid gray.
    EXPECT_NEAR(out[6], 128, 1);
    // The guard tail after six BGR pixels must be untouched.
    EXPECT_EQ(TBytes(out.begin() + lab.size(), out.end()), TBytes(kGuardBytes, kGuard));
}

TEST(TiffRowConvert, WideRowsStayInsideTheirRows) {
    // Every odd width up to 37 through the kinds that pack or group pixels.
    struct Kind {
        TTIFFImageValues values;
        TIEPixelFormat target;
        // Output bits per pixel, used to size the target row; ie1g packs 8 pixels per byte.
        int bytesPerPixelTimes8;
    } kinds[] = {
        {Values(2, 1, 1), ie24RGB, 24}, {Values(3, 1, 3), ie24RGB, 24}, {Values(4, 1, 0), ie8g, 8},
        {Values(7, 1, 1), ie8g, 8},     {Values(12, 1, 1), ie16gray, 16}, {Values(1, 1, 0), ie1g, 1},
        {Values(16, 1, 1), ie24RGB, 24},
    };
    // The 3-bit palette kind needs all 2^3 colour map entries, or the converter reports it
    // unsupported.
    kinds[1].values.colorMap = Map(8);
    TTIFFImageValues ycc = Values(8, 3, 6);
    ycc.ycbcrSubsampling[1] = 1;
    for (const Kind& k : kinds) {
        for (int64_t width = 1; width < 38; width += 2) {
            TTIFFRowConverter conv(k.values, k.target, true, nullptr);
            ASSERT_TRUE(conv.Supported());
            // A source of all 0xFF puts every packed index and sample at its maximum, the last
            // palette entry in particular.
            TGuardedRow src(TBytes(size_t(conv.SourceRowBytes(width)), 0xFF));
            // Whole bytes of output. For 1 bit at width 37 that is (37 + 7) / 8 = 5 bytes, and the
            // guard begins at byte 5.
            const size_t rowBytes = size_t((width * k.bytesPerPixelTimes8 + 7) / 8);
            TBytes dst(rowBytes + kGuardBytes, kGuard);
            conv.ConvertRow(src.data(), width, dst.data(), nullptr);
            EXPECT_EQ(TBytes(dst.begin() + rowBytes, dst.end()), TBytes(kGuardBytes, kGuard))
                << k.values.bitsPerSample << " bits, width " << width;
        }
    }
    TTIFFRowConverter conv(ycc, ie24RGB, false, nullptr);
    for (int64_t width = 1; width < 38; width += 2) {
        // Each 2-pixel unit is 4 bytes, and an odd width rounds up to a whole unit: width 5 needs
        // 3 units, 12 bytes.
        EXPECT_EQ(conv.SourceRowBytes(width), (width + 1) / 2 * 4);
        // 0x80 for every byte gives neutral chroma, Cb and Cr at 128.
        TGuardedRow src(TBytes(size_t(conv.SourceRowBytes(width)), 0x80));
        TBytes dst(size_t(width) * 3 + kGuardBytes, kGuard);
        conv.ConvertRow(src.data(), width, dst.data(), nullptr);
        // Only the guard tail is checked; the colours are covered by the YCbCr cases.
        EXPECT_EQ(TBytes(dst.end() - kGuardBytes, dst.end()), TBytes(kGuardBytes, kGuard)) << width;
    }
}

TEST(TiffRowConvert, UnsupportedCombinations) {
    auto planar = [](TTIFFImageValues v) {
        v.planarConfig = 2;
        return v;
    };
    auto format = [](TTIFFImageValues v, int f) {
        v.sampleFormat = f;
        return v;
    };
    // Sets horizontal and vertical YCbCr subsampling, in that order.
    auto sub = [](TTIFFImageValues v, int h, int vv) {
        v.ycbcrSubsampling[0] = h;
        v.ycbcrSubsampling[1] = vv;
        return v;
    };
    const struct {
        const char* name;
        TTIFFImageValues values;
        TIEPixelFormat target;
    } cases[] = {
        {"gray 12 WhiteIsZero", Values(12, 1, 0), ie24RGB},
        {"gray 12 WhiteIsZero native", Values(12, 1, 0), ie16gray},
        {"gray 3 bits", Values(3, 1, 1), ie24RGB},
        {"gray 5 bits", Values(5, 1, 1), ie24RGB},
        {"gray 6 bits", Values(6, 1, 0), ie24RGB},
        {"gray 32 bits", Values(32, 1, 1), ie24RGB},
        {"gray float", format(Values(32, 1, 1), 3), ie24RGB},
        {"gray 8 float format", format(Values(8, 1, 1), 3), ie24RGB},
        {"gray 16x2", Values(16, 2, 1), ie24RGB},
        {"gray 4x2", Values(4, 2, 1), ie24RGB},
        {"RGB float", format(Values(32, 3, 2), 3), ie24RGB},
        {"RGB 2 samples", Values(8, 2, 2), ie24RGB},
        {"RGB 5x8 without ExtraSamples", Values(8, 5, 2), ie24RGB},
        {"RGB 4 bits", Values(4, 3, 2), ie24RGB},
        {"RGB 3x16 to ieCMYK", Values(16, 3, 2), ieCMYK},
        {"RGB 1x8", Values(8, 1, 2), ie24RGB},
        {"unknown photometric", Values(8, 3, 7), ie24RGB},
        {"LogLuv", Values(16, 3, 32845), ie24RGB},
        {"ICCLab", Values(8, 3, 9), ie24RGB},
        {"CIELab 16 bits", Values(16, 3, 8), ie24RGB},
        {"CIELab with alpha", Values(8, 4, 8), ie24RGB},
        {"transparency mask of 8 bits", Values(8, 1, 4), ie8g},
        {"CMYK 1 bit", Values(1, 1, 5), ie1g},
        {"CMYK 3x8", Values(8, 3, 5), ie24RGB},
        {"CMYK 5x16", Values(16, 5, 5), ie24RGB},
        {"YCbCr 2x2", sub(Values(8, 3, 6), 2, 2), ie24RGB},
        {"YCbCr 1x1", sub(Values(8, 3, 6), 1, 1), ie24RGB},
        {"YCbCr 4x1", sub(Values(8, 3, 6), 4, 1), ie24RGB},
        {"palette without colour map", Values(8, 1, 3), ie24RGB},
        {"palette 16", With(Values(16, 1, 3), [](TTIFFImageValues& v) { v.colorMap = Map(256); }), ie24RGB},
        {"palette 2x4", Palette(4, 2), ie24RGB},
        {"fax 8-bit gray", Compressed(Values(8, 1, 1), 3), ie24RGB},
        {"bilevel to ie24RGB", Values(1, 1, 1), ie24RGB},
        {"gray 8 to ieCMYK", Values(8, 1, 1), ieCMYK},
        {"gray 16 to ie8g", Values(16, 1, 1), ie8g},
        {"RGB 3x8 to ie8g", Values(8, 3, 2), ie8g},
        // Planes of part bytes, and subsampled planes, have no chunky row.
        {"planar RGB 3x4", planar(Values(4, 3, 2)), ie24RGB},
        {"planar YCbCr 2x1", planar(sub(Values(8, 3, 6), 2, 1)), ie24RGB},
        {"planar CMYK 5x16", planar(Values(16, 5, 5)), ie24RGB},
    };
    for (const auto& c : cases) {
        TTIFFRowConverter conv(c.values, c.target, true, nullptr);
        EXPECT_FALSE(conv.Supported()) << c.name;
        // Converting anyway touches nothing.
        TBytes src(size_t(std::max<int64_t>(conv.SourceRowBytes(4), 1)), 0x33), dst(64, kGuard), alpha(8, kAlphaGuard);
        conv.ConvertRow(src.data(), 4, dst.data(), alpha.data());
        // Target and alpha must keep their guard values: an unsupported converter writes nothing.
        EXPECT_EQ(dst, TBytes(64, kGuard)) << c.name;
        EXPECT_EQ(alpha, TBytes(8, kAlphaGuard)) << c.name;
    }
}

TEST(TiffRowConvert, ColourServiceTiffLayouts) {
    const uint8_t le[6] = {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}, be[6] = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF};
    uint8_t out[3] = {};
    // 16-bit LE words 0x1234, 0xABCD and 0x00FF give their high bytes in RGB order.
    ASSERT_TRUE(ConvertColorRow(le, ieclRGB16LE, out, ieclRGB, 1, nullptr));
    EXPECT_EQ(TBytes(out, out + 3), (TBytes{0x12, 0xAB, 0x00}));
    // The same words stored BE, written as BGR, so the bytes come out reversed.
    ASSERT_TRUE(ConvertColorRow(be, ieclRGB16BE, out, ieclBGR, 1, nullptr));
    EXPECT_EQ(TBytes(out, out + 3), (TBytes{0x00, 0xAB, 0x12}));
    const uint8_t ycc[3] = {100, 90, 160};
    ASSERT_TRUE(ConvertColorRow(ycc, ieclYCbCr, out, ieclRGB, 1, nullptr));
    // Matches the hand-worked first pixel of YCbCrTwoByOne, written here in RGB order.
    EXPECT_EQ(TBytes(out, out + 3), (TBytes{144, 90, 32}));
    // Extreme chroma: R = 1.402 x -128 clamps to 0 instead of wrapping;
    // G = 0.71414 x 128 - 0.34414 x 127 = 47.7; B = 1.772 x 127 = 225.0.
    const uint8_t clamp[3] = {0, 255, 0};
    ASSERT_TRUE(ConvertColorRow(clamp, ieclYCbCr, out, ieclBGR, 1, nullptr));
    EXPECT_EQ(TBytes(out, out + 3), (TBytes{225, 47, 0}));
    // Y 250 with Cr 255: R = 250 + 1.402 x 127, about 428, clamps to 255.
    const uint8_t bright[3] = {250, 0, 255};
    ASSERT_TRUE(ConvertColorRow(bright, ieclYCbCr, out, ieclRGB, 1, nullptr));
    EXPECT_EQ(out[0], 255);
    // The TIFF layouts are sources only.
    uint8_t keep[6] = {9, 9, 9, 9, 9, 9};
    // Each TIFF layout fails as a target, and as a source when the target is ieclCMYKInverted.
    // Neither failing call may touch keep.
    for (int layout : {ieclCIELab, ieclRGB16LE, ieclRGB16BE, ieclYCbCr}) {
        EXPECT_FALSE(ConvertColorRow(ycc, ieclBGR, keep, layout, 1, nullptr)) << layout;
        EXPECT_FALSE(ConvertColorRow(ycc, layout, keep, ieclCMYKInverted, 1, nullptr)) << layout;
    }
    EXPECT_EQ(TBytes(keep, keep + 6), TBytes(6, 9));
}

// The record's profile converts 8- and 16-bit RGB rows while colour
// management is on; the converter says so for the reader.
TEST(TiffRowConvert, ColourProfileUse) {
    struct TManagement {
        // Saves the global colour management flag, and the destructor puts it back when the test
        // ends, so later tests see the original setting.
        bool was = IEGlobalSettings().colorManagement;
        ~TManagement() { IEGlobalSettings().colorManagement = was; }
    } restore;
    TIOParamsVals params;
    // The Adobe RGB profile becomes the record's input profile, the one the converter may apply to
    // RGB rows.
    const std::vector<uint8_t>& adobe = IECmsAdobeRGB1998ProfileBytes();
    params.GetInputProfile()->LoadFromBuffer(adobe.data(), adobe.size());
    // Inside both gamuts, so the profile moves every channel somewhat.
    const TBytes red8 = {200, 100, 50}, red16 = {200, 200, 100, 100, 50, 50};
    const struct {
        TTIFFImageValues values;
        TBytes src;
        bool profileApplies;
    } cases[] = {
        {Values(8, 3, 2), red8, true},
        {Values(16, 3, 2), red16, true},
        {BigEndian(Values(16, 3, 2)), red16, true},
        {Values(8, 4, 5), {0, 255, 255, 0}, false},  // CMYK does not match an RGB profile
        {Values(8, 3, 8), {128, 100, 90}, false},    // CIELab keeps the fixed formula
    };
    for (bool on : {false, true}) {
        IEGlobalSettings().colorManagement = on;
        for (const auto& c : cases) {
            // Built again for each case and setting, because the decision to use the profile is
            // checked per converter.
            TTIFFRowConverter conv(c.values, ie24RGB, false, &params);
            TBytes src = c.src, out(3);
            conv.ConvertRow(src.data(), 1, out.data(), nullptr);
            // The profile may be used only when management is on and the row is 8- or 16-bit RGB.
            const bool expected = on && c.profileApplies;
            EXPECT_EQ(conv.UsedColorProfile(), expected) << int(c.values.photometric) << " on " << on;
            if (c.profileApplies) {
                // With the profile off, the output is exactly the BGR reordering; with it on, the
                // Adobe RGB conversion must change it.
                EXPECT_EQ(out == (TBytes{50, 100, 200}), !on) << "the plain reordering unless the profile applies";
            }
        }
    }
}

TEST(TiffRowConvert, PixelFormatChoice) {
    struct Case {
        int bits, samples, photometric;
        TIEPixelFormat native, plain;
        int photometricAfter;
    } cases[] = {
        {1, 1, 2, ie1g, ie1g, 1},  // a 1-bit RGB page is read as BlackIsZero
        {1, 1, 0, ie1g, ie1g, 0},       {1, 1, 1, ie1g, ie1g, 1},       {1, 1, 5, ie1g, ie1g, 5},
        {1, 1, 3, ie24RGB, ie24RGB, 3}, {8, 1, 3, ie8p, ie24RGB, 3},    {4, 1, 3, ie24RGB, ie24RGB, 3},
        {8, 1, 0, ie8g, ie24RGB, 0},    {8, 1, 1, ie8g, ie24RGB, 1},    {4, 1, 1, ie24RGB, ie24RGB, 1},
        {16, 1, 1, ie16gray, ie24RGB, 1}, {16, 1, 0, ie16gray, ie24RGB, 0}, {12, 1, 1, ie16gray, ie24RGB, 1},
        {8, 2, 1, ie8g, ie24RGB, 1},    {8, 2, 3, ie8p, ie24RGB, 3},    {8, 3, 1, ie24RGB, ie24RGB, 1},
        {8, 4, 5, ieCMYK, ie24RGB, 5},  {8, 5, 5, ieCMYK, ie24RGB, 5},
        {8, 3, 5, ie24RGB, ie24RGB, 5}, {16, 4, 5, ieCMYK, ie24RGB, 5}, {16, 3, 2, ieRGB48, ie24RGB, 2},
        {16, 4, 2, ie24RGB, ie24RGB, 2}, {8, 3, 2, ie24RGB, ie24RGB, 2}, {8, 3, 8, ieCIELab, ie24RGB, 8},
        {16, 3, 8, ie24RGB, ie24RGB, 8}, {8, 3, 6, ie24RGB, ie24RGB, 6},
    };
    for (const Case& c : cases) {
        for (bool native : {true, false}) {
            TTIFFImageValues v = Values(c.bits, c.samples, c.photometric);
            // The call can rewrite v.photometric: the 1-bit RGB case comes back as 1, BlackIsZero.
            // So v is built fresh in each pass and checked after the call.
            EXPECT_EQ(ChooseTIFFPixelFormat(v, native), native ? c.native : c.plain)
                << c.bits << "x" << c.samples << " photometric " << c.photometric << " native " << native;
            EXPECT_EQ(v.photometric, TTIFFPhotometricCode(c.photometricAfter));
        }
    }
}

}  // namespace
