/*
 * Uses libtiff to make and read the reference TIFF files for the strip codec tests, and builds the
 * synthetic images those tests feed in. SetShape writes one tag set for both LibtiffWrite, which
 * lets libtiff encode the pixels strip by strip, and LibtiffWriteRaw, which stores
 * already-compressed strips unchanged. LibtiffRawStrips returns the stored strip bytes, and
 * LibtiffDecode returns the decoded pixels. Every image keeps height rows of RowBytes() bytes. The
 * seeded generators draw from mt19937, so a given seed gives the same image on every run.
 */
#include "tests/tiff/LibtiffOracle.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstring>
#include <stdexcept>

namespace quillet::test {
namespace {

// A static instance clears libtiff's warning and error handlers when the program loads, so
// problems with test files show up only through return codes and the exceptions below.
struct TQuiet {
    TQuiet() {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    }
} gQuiet;

// Holds one open TIFF handle for a scope. The constructor throws when TIFFOpen returns null, so
// the destructor only ever closes a handle that opened.
struct TTiff {
    TIFF* t;
    TTiff(const std::filesystem::path& p, const char* mode) : t(TIFFOpen(p.c_str(), mode)) {
        if (!t) throw std::runtime_error("libtiff cannot open " + p.string());
    }
    ~TTiff() { TIFFClose(t); }
};

// Both writers call this before any strip is written, because libtiff needs the size and layout
// tags before strip writes. Only contiguous planar data is described. Group3Options is set only
// for CCITT Group 3, Predictor only when it is not 1, and FaxMode and ZipQuality only when they
// are not negative.
void SetShape(TIFF* t, const TOracleImage& img, const TOracleOptions& opt) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(img.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(img.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(img.bitsPerSample));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(img.samplesPerPixel));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(img.photometric));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_FILLORDER, uint16_t(opt.fillOrder));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, opt.yResolution);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(opt.compression));
    // Zero or a negative value means one strip for the whole image, so height 100 gives rps 100.
    int rps = opt.rowsPerStrip > 0 ? opt.rowsPerStrip : img.height;
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rps));
    if (opt.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, opt.group3Options);
    if (opt.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(opt.predictor));
    if (opt.faxMode >= 0) TIFFSetField(t, TIFFTAG_FAXMODE, opt.faxMode);
    if (opt.zipQuality >= 0) TIFFSetField(t, TIFFTAG_ZIPQUALITY, opt.zipQuality);
}

uint32_t Next(std::mt19937& r) { return r(); }

}  // namespace

void LibtiffWrite(const std::filesystem::path& path, const TOracleImage& img, const TOracleOptions& opt) {
    TTiff f(path, "w");
    SetShape(f.t, img, opt);
    // Computed the same way as in SetShape, so the loop's strip boundaries match the RowsPerStrip
    // tag.
    int rps = opt.rowsPerStrip > 0 ? opt.rowsPerStrip : img.height;
    const size_t rb = size_t(img.RowBytes());
    // s counts strips while y steps by rps. Height 100 with rps 30 writes strips 0 to 3, holding
    // 30, 30, 30 and 10 rows.
    for (int s = 0, y = 0; y < img.height; ++s, y += rps) {
        int rows = std::min(rps, img.height - y);
        // Copies just this strip's rows, so pixels must hold at least height * RowBytes() bytes.
        std::vector<uint8_t> buf(img.pixels.begin() + y * rb, img.pixels.begin() + (y + rows) * rb);
        if (TIFFWriteEncodedStrip(f.t, s, buf.data(), tmsize_t(buf.size())) < 0)
            throw std::runtime_error("libtiff strip write failed");
    }
}

std::vector<std::string> LibtiffRawStrips(const std::filesystem::path& path, int* rowsPerStrip) {
    TTiff f(path, "r");
    uint32_t rps = 0, h = 0;
    TIFFGetField(f.t, TIFFTAG_IMAGELENGTH, &h);
    // A missing RowsPerStrip tag, or one larger than the image, is reported as the image height,
    // so a one-strip file reports rps = height.
    if (!TIFFGetField(f.t, TIFFTAG_ROWSPERSTRIP, &rps) || rps > h) rps = h;
    if (rowsPerStrip) *rowsPerStrip = int(rps);
    std::vector<std::string> strips;
    uint64_t* counts = nullptr;
    // libtiff owns this array, which stays valid while f is open. Each entry sizes the buffer for
    // one raw read.
    TIFFGetField(f.t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(f.t); ++s) {
        std::string b(size_t(counts[s]), '\0');
        tmsize_t n = TIFFReadRawStrip(f.t, s, b.data(), tmsize_t(b.size()));
        // A failed read gives an empty strip rather than an exception, and a short read trims the
        // string to the bytes read.
        b.resize(n < 0 ? 0 : size_t(n));
        strips.push_back(std::move(b));
    }
    return strips;
}

// Wraps our encoder's strips in a file with the tags from shape and opt, so libtiff can decode
// them. shape.pixels is not read.
void LibtiffWriteRaw(const std::filesystem::path& path, const TOracleImage& shape, const TOracleOptions& opt,
                     const std::vector<std::string>& strips) {
    TTiff f(path, "w");
    SetShape(f.t, shape, opt);
    for (size_t s = 0; s < strips.size(); ++s)
        if (TIFFWriteRawStrip(f.t, uint32_t(s), const_cast<char*>(strips[s].data()), tmsize_t(strips[s].size())) < 0)
            throw std::runtime_error("libtiff raw strip write failed");
}

std::vector<uint8_t> LibtiffDecode(const std::filesystem::path& path, const TOracleImage& shape) {
    TTiff f(path, "r");
    // The output length comes from shape, not from the file's tags.
    const size_t total = size_t(shape.height) * shape.RowBytes();
    std::vector<uint8_t> out;
    // One buffer sized for a full strip serves every strip. Only the n bytes each read returns are
    // appended, so a shorter last strip adds fewer bytes.
    std::vector<uint8_t> buf(size_t(TIFFStripSize(f.t)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(f.t); ++s) {
        tmsize_t n = TIFFReadEncodedStrip(f.t, s, buf.data(), tmsize_t(buf.size()));
        if (n < 0) throw std::runtime_error("libtiff could not decode strip " + std::to_string(s));
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    // Drops anything past the image, or pads with zeros when the strips held fewer rows, so the
    // caller always gets exactly height * RowBytes() bytes.
    out.resize(total);
    return out;
}

// Makes a 1-bit image with photometric 0 and set bits as black, with rows of blobs spaced 26
// pixels apart.
TOracleImage TextPage(int width, int height, uint32_t seed) {
    TOracleImage img{width, height, 1, 1, 0, {}};
    img.pixels.assign(size_t(height) * img.RowBytes(), 0);
    std::mt19937 r(seed);
    auto set = [&](int x, int y) {
        // Bit 7 is the leftmost pixel, so x = 10 sets 0x80 >> 2 = 0x20 in byte 1. Points off the
        // page are dropped, because blobs near the edges can spill past it.
        if (x >= 0 && x < width && y >= 0 && y < height) img.pixels[size_t(y) * img.RowBytes() + x / 8] |= 0x80 >> (x % 8);
    };
    // Lines of glyph-like blobs: strokes, bowls and gaps, as printed text gives.
    for (int base = 8; base + 20 < height; base += 26) {
        for (int x = 6; x + 12 < width;) {
            // Blob widths run from 4 to 12 pixels.
            int w = 4 + int(Next(r) % 9);
            int kind = int(Next(r) % 4);
            for (int dy = 0; dy < 18; ++dy)
                for (int dx = 0; dx < w; ++dx) {
                    // Kind 0 draws a left stroke and a bottom bar, kind 1 a ring of radius w/2
                    // about the blob's centre, kind 2 bars every 6 rows and kind 3 diagonal
                    // stripes.
                    bool on = kind == 0 ? (dx < 2 || dy > 15)
                            : kind == 1 ? std::abs(std::hypot(dx - w / 2.0, dy - 9.0) - w / 2.0) < 1.2
                            : kind == 2 ? (dy % 6 < 2)
                                        : ((dx + dy) % 7 < 2);
                    if (on) set(x + dx, base + dy);
                }
            // Each blob is followed by a 2-pixel gap, and one time in five by a further 14-pixel
            // word space.
            x += w + 2 + (Next(r) % 5 == 0 ? 14 : 0);
        }
    }
    for (int x = 0; x < width; ++x) set(x, height - 2);  // a rule across the page
    return img;
}

// Each pixel is black when a draw modulo 100 falls below blackPercent. So 0 gives a blank page and
// 100 or more gives an all-black one, and pad bits stay 0.
TOracleImage NoiseBits(int width, int height, uint32_t seed, int blackPercent) {
    TOracleImage img{width, height, 1, 1, 0, {}};
    img.pixels.assign(size_t(height) * img.RowBytes(), 0);
    std::mt19937 r(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (int(Next(r) % 100) < blackPercent) img.pixels[size_t(y) * img.RowBytes() + x / 8] |= 0x80 >> (x % 8);
    return img;
}

TOracleImage FlatBits(int width, int height, bool black) {
    TOracleImage img{width, height, 1, 1, 0, {}};
    img.pixels.assign(size_t(height) * img.RowBytes(), black ? 0xFF : 0x00);
    // Clears the pad bits in each row's last byte. Width 10 gives the mask uint8_t(0xFF << 6) =
    // 0xC0, which keeps only the two real pixels.
    if (black && width % 8)
        for (int y = 0; y < height; ++y) img.pixels[size_t(y) * img.RowBytes() + img.RowBytes() - 1] &= uint8_t(0xFF << (8 - width % 8));
    return img;
}

TOracleImage Gray8(int width, int height, uint32_t seed, int kind) {
    TOracleImage img{width, height, 8, 1, 1, {}};
    img.pixels.resize(size_t(width) * height);
    std::mt19937 r(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Kind 2 is flat 200 and kind 1 is uniform noise. Any other kind is a smooth wave of
            // 128 ± 60 plus 0 to 4 of noise.
            uint8_t v = kind == 2 ? 200
                      : kind == 1 ? uint8_t(Next(r))
                                  : uint8_t(128 + 60 * std::sin(x / 23.0) * std::cos(y / 17.0) + (Next(r) % 5));
            img.pixels[size_t(y) * width + x] = v;
        }
    return img;
}

// Each channel ramps at its own rate in x and y, with 0 to 2 of noise. The uint8_t cast wraps the
// sum modulo 256.
TOracleImage Rgb8(int width, int height, uint32_t seed) {
    TOracleImage img{width, height, 8, 3, 2, {}};
    img.pixels.resize(size_t(width) * height * 3);
    std::mt19937 r(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                img.pixels[(size_t(y) * width + x) * 3 + c] = uint8_t(x * (c + 1) + y * (3 - c) + (Next(r) % 3));
    return img;
}

TOracleImage Gray16(int width, int height, uint32_t seed) {
    TOracleImage img{width, height, 16, 1, 1, {}};
    img.pixels.resize(size_t(width) * height * 2);
    std::mt19937 r(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The ramp wraps modulo 65536 through the uint16_t cast.
            uint16_t v = uint16_t(x * 300 + y * 77 + Next(r) % 40);
            std::memcpy(&img.pixels[(size_t(y) * width + x) * 2], &v, 2);  // host order, as libtiff takes it
        }
    return img;
}

TOracleImage DistinctPairs() {
    TOracleImage img{10000, 1, 8, 1, 1, {}};
    for (int i = 0; i < 5000; ++i) {
        // Pair i is (i / 71, i % 71 + 100), so i = 72 gives bytes 1 and 101. The first byte spans
        // 0 to 70 and the second 100 to 170, so no two pairs repeat.
        img.pixels.push_back(uint8_t(i / 71));
        img.pixels.push_back(uint8_t(i % 71 + 100));
    }
    return img;
}

std::vector<uint8_t> InvertBits(const std::vector<uint8_t>& rows, int width, int height) {
    // Matches RowBytes() for 1-bit single-sample rows, so rows must hold height * rb bytes.
    const int rb = (width + 7) / 8;
    std::vector<uint8_t> out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) out[i] = uint8_t(~rows[i]);
    // Inverting turns the pad bits to 1, so they are masked off again as in FlatBits.
    if (width % 8)
        for (int y = 0; y < height; ++y) out[size_t(y) * rb + rb - 1] &= uint8_t(0xFF << (8 - width % 8));
    return out;
}

}  // namespace quillet::test
