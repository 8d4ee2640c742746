// libtiff judges the row converter: a small page is written by libtiff in
// memory, its stored strip (as our pixel loop would hand it over) goes
// through the converter, and the result is compared with what libtiff's
// TIFFReadRGBAImage makes of the same page.
//
// Where the two differ by design the pages avoid the difference:
// - 16-bit RGB: libtiff rounds to the nearest 8-bit value, the converter
//   keeps the high byte (as for 16-bit gray, where libtiff does the same);
//   they agree on values of the form k x 257, which the RGB pages use (one
//   test below shows a value where they part).
// - YCbCr: libtiff rounds its fixed-point result, the converter truncates;
//   they may differ by one.
// - libtiff has no RGBA reading of 7- and 12-bit gray, 5-5-5 RGB, or
//   unassociated alpha without premultiplying; those are judged by the
//   formula cases only.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/tiff/TIFFRowConvert.h"

namespace {

using TBytes = std::vector<uint8_t>;

// A TIFF file in a string, for TIFFClientOpen.
struct TMemFile {
    std::string bytes;
    toff_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TMemFile*>(h);
    const toff_t left = m->pos < m->bytes.size() ? m->bytes.size() - m->pos : 0;
    const size_t take = size_t(std::min<toff_t>(toff_t(n), left));
    std::memcpy(buf, m->bytes.data() + m->pos, take);
    m->pos += take;
    return tmsize_t(take);
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TMemFile*>(h);
    if (m->bytes.size() < m->pos + size_t(n)) m->bytes.resize(m->pos + size_t(n));
    std::memcpy(m->bytes.data() + m->pos, buf, size_t(n));
    m->pos += toff_t(n);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TMemFile*>(h);
    if (whence == SEEK_CUR) off += m->pos;
    if (whence == SEEK_END) off += m->bytes.size();
    m->pos = off;
    return off;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMemFile*>(h)->bytes.size(); }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenMem(TMemFile& m, const char* mode) {
    m.pos = 0;
    return TIFFClientOpen("memory", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

struct TPage {
    int width = 0, height = 0, bits = 8, samples = 1, photometric = 1;
    bool bigEndian = false;
    std::vector<uint16_t> colorMap;  // reds, greens, blues
    std::vector<uint16_t> extra;
    int ycbcrH = 0, ycbcrV = 0;
    TBytes pixels;  // the strip as libtiff takes it (16-bit samples in host order)
};

TMemFile Write(const TPage& p) {
    TMemFile m;
    TIFF* t = OpenMem(m, p.bigEndian ? "wb" : "wl");
    EXPECT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(p.bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(p.samples));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(p.photometric));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(p.height));
    if (!p.colorMap.empty()) {
        const size_t n = p.colorMap.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, p.colorMap.data(), p.colorMap.data() + n, p.colorMap.data() + 2 * n);
    }
    if (!p.extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(p.extra.size()), p.extra.data());
    if (p.ycbcrH) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(p.ycbcrH), uint16_t(p.ycbcrV));
    TBytes strip = p.pixels;
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, strip.data(), tmsize_t(strip.size())), tmsize_t(strip.size()));
    TIFFClose(t);
    return m;
}

struct TJudged {
    TBytes ours;   // B, G, R per pixel
    TBytes alpha;  // ours
    std::vector<uint32_t> libtiff;
};

// Our conversion of the stored strip, and libtiff's RGBA reading.
TJudged Judge(const TPage& p, TIEPixelFormat target = ie24RGB) {
    TMemFile m = Write(p);
    TJudged j;
    TIFF* t = OpenMem(m, "r");
    EXPECT_NE(t, nullptr);
    if (!t) return j;
    TBytes stored(size_t(TIFFRawStripSize(t, 0)));
    TIFFReadRawStrip(t, 0, stored.data(), tmsize_t(stored.size()));
    j.libtiff.resize(size_t(p.width) * p.height);
    EXPECT_EQ(TIFFReadRGBAImageOriented(t, uint32_t(p.width), uint32_t(p.height), j.libtiff.data(),
                                        ORIENTATION_TOPLEFT, 0),
              1);
    TIFFClose(t);

    TTIFFImageValues v;
    v.width = p.width;
    v.height = p.height;
    v.bitsPerSample = p.bits;
    v.samplesPerPixel = p.samples;
    v.photometric = TTIFFPhotometricCode(p.photometric);
    v.littleEndian = !p.bigEndian;
    v.extraSamples = p.extra;
    if (p.ycbcrH) v.ycbcrSubsampling[0] = p.ycbcrH, v.ycbcrSubsampling[1] = p.ycbcrV;
    const size_t entries = p.colorMap.size() / 3;
    for (size_t i = 0; i < entries; ++i)
        for (int c = 2; c >= 0; --c) v.colorMap.push_back(uint8_t(p.colorMap[c * entries + i] >> 8));
    TTIFFRowConverter conv(v, target, true, nullptr);
    EXPECT_TRUE(conv.Supported());
    const int64_t rowBytes = conv.SourceRowBytes(p.width);
    EXPECT_EQ(int64_t(stored.size()), rowBytes * p.height);
    const size_t outRow = target == ie1g ? size_t(p.width + 7) / 8 : size_t(p.width) * 3;
    j.ours.assign(outRow * p.height, 0);
    j.alpha.assign(size_t(p.width) * p.height, 255);
    for (int y = 0; y < p.height; ++y)
        conv.ConvertRow(stored.data() + y * rowBytes, p.width, j.ours.data() + y * outRow, j.alpha.data() + y * p.width);
    return j;
}

void ExpectSameColours(const TPage& p, const TJudged& j, int tolerance = 0) {
    for (int i = 0; i < p.width * p.height; ++i) {
        const uint32_t px = j.libtiff[size_t(i)];
        EXPECT_NEAR(j.ours[3 * i + 2], int(TIFFGetR(px)), tolerance) << "pixel " << i;
        EXPECT_NEAR(j.ours[3 * i + 1], int(TIFFGetG(px)), tolerance) << "pixel " << i;
        EXPECT_NEAR(j.ours[3 * i + 0], int(TIFFGetB(px)), tolerance) << "pixel " << i;
    }
}

TBytes Pattern(size_t n, uint32_t seed) {
    TBytes b(n);
    for (auto& v : b) {
        seed = seed * 1103515245u + 12345u;
        v = uint8_t(seed >> 16);
    }
    return b;
}

TPage Shape(int w, int h, int bits, int samples, int photometric) {
    TPage p;
    p.width = w;
    p.height = h;
    p.bits = bits;
    p.samples = samples;
    p.photometric = photometric;
    p.pixels = Pattern(size_t(h) * ((size_t(w) * bits * samples + 7) / 8), uint32_t(w * 131 + bits));
    return p;
}

// A colour map whose 16-bit values have equal bytes, so low-byte and
// high-byte readings agree.
std::vector<uint16_t> ColourMap(int bits) {
    const int n = 1 << bits;
    std::vector<uint16_t> m(size_t(3 * n));
    for (int i = 0; i < 3 * n; ++i) m[size_t(i)] = uint16_t(((i * 37 + 11) & 0xFF) * 257);
    return m;
}

// 16-bit samples k x 257 in host order.
TBytes Words257(size_t count, uint32_t seed) {
    TBytes b(count * 2);
    const TBytes k = Pattern(count, seed);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = uint16_t(k[i] * 257);
        std::memcpy(b.data() + 2 * i, &v, 2);
    }
    return b;
}

TEST(TiffRowConvertOracle, GrayAndPaletteDepths) {
    struct Case {
        int bits, photometric;
    } cases[] = {{2, 1}, {2, 0}, {4, 1}, {4, 0}, {8, 1}, {8, 0}, {1, 3}, {2, 3}, {4, 3}, {8, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, photometric " << c.photometric);
        TPage p = Shape(13, 3, c.bits, 1, c.photometric);
        if (c.photometric == 3) p.colorMap = ColourMap(c.bits);
        ExpectSameColours(p, Judge(p));
    }
}

TEST(TiffRowConvertOracle, SixteenBitGrayAndRgbInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        for (int photometric : {0, 1}) {
            TPage p = Shape(9, 2, 16, 1, photometric);
            p.bigEndian = big;
            ExpectSameColours(p, Judge(p));
        }
        TPage rgb = Shape(9, 2, 16, 3, 2);
        rgb.bigEndian = big;
        rgb.pixels = Words257(54, 9);
        ExpectSameColours(rgb, Judge(rgb));
    }
}

TEST(TiffRowConvertOracle, SixteenBitsOutsideKTimes257TakeTheHighByte) {
    TPage gray = Shape(1, 1, 16, 1, 1);
    TPage rgb = Shape(1, 1, 16, 3, 2);
    const uint16_t v[3] = {0x12FF, 0x12FF, 0x12FF};
    std::memcpy(gray.pixels.data(), v, 2);
    std::memcpy(rgb.pixels.data(), v, 6);
    const TJudged g = Judge(gray), c = Judge(rgb);
    EXPECT_EQ(g.ours[0], 0x12);
    EXPECT_EQ(c.ours[0], 0x12);
    EXPECT_EQ(TIFFGetR(g.libtiff[0]), 0x12u);
    EXPECT_EQ(TIFFGetR(c.libtiff[0]), 0x13u) << "libtiff rounds 16-bit RGB to the nearest 8-bit value";
}

TEST(TiffRowConvertOracle, CmykAndRgb) {
    TPage cmyk = Shape(11, 3, 8, 4, 5);
    ExpectSameColours(cmyk, Judge(cmyk));
    TPage rgb = Shape(11, 3, 8, 3, 2);
    ExpectSameColours(rgb, Judge(rgb));
}

// Associated alpha with four samples: both keep the stored colours.
TEST(TiffRowConvertOracle, RgbaAssociatedAlpha) {
    TPage p = Shape(7, 2, 8, 4, 2);
    p.extra = {EXTRASAMPLE_ASSOCALPHA};
    const TJudged j = Judge(p);
    ExpectSameColours(p, j);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(j.alpha[size_t(i)], TIFFGetA(j.libtiff[size_t(i)])) << i;
}

TEST(TiffRowConvertOracle, Bilevel) {
    for (int photometric : {0, 1}) {
        SCOPED_TRACE(photometric);
        TPage p = Shape(21, 3, 1, 1, photometric);
        const TJudged j = Judge(p, ie1g);
        const int rowBytes = (21 + 7) / 8;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 21; ++x) {
                const bool white = j.ours[size_t(y * rowBytes + x / 8)] & (0x80 >> (x % 8));
                EXPECT_EQ(white ? 255u : 0u, TIFFGetR(j.libtiff[size_t(y * 21 + x)])) << x << "," << y;
            }
    }
}

// Y0 Y1 Cb Cr units; libtiff rounds where the converter truncates.
TEST(TiffRowConvertOracle, YCbCrTwoByOne) {
    TPage p = Shape(9, 2, 8, 3, 6);
    p.ycbcrH = 2;
    p.ycbcrV = 1;
    TBytes units = Pattern(2 * 5 * 4, 77);
    for (size_t i = 0; i < units.size(); i += 4) {
        // Keep chroma moderate so neither side clamps differently.
        units[i + 2] = uint8_t(96 + units[i + 2] % 64);
        units[i + 3] = uint8_t(96 + units[i + 3] % 64);
        units[i] = uint8_t(64 + units[i] % 128);
        units[i + 1] = uint8_t(64 + units[i + 1] % 128);
    }
    p.pixels = units;
    ExpectSameColours(p, Judge(p), 1);
}

}  // namespace
