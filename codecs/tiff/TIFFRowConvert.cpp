/*
 * Converts one decoded TIFF row into a row of a chosen bitmap pixel format, plus an optional alpha
 * row. The constructor copies the page's layout into Impl and classifies it once into a TRowKind.
 * TargetFits decides whether that kind can fill the requested format, and ConvertRow dispatches
 * each row to the matching method. ConvertPlanes first interleaves a planar page's rows into one
 * chunky row. ChooseTIFFPixelFormat picks the format the reader allocates, and conversions to BGR
 * go through ConvertColorRow, whose cache also tells whether a colour profile was used.
 */
#include "codecs/tiff/TIFFRowConvert.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "codecs/tiff/TIFFSampleSpread.h"
#include "imageio/IEColorConvert.h"
#include "imaging/IEByteOrder.h"

using quillet::detail::GrayScaleFactor;
using quillet::detail::SpreadSamples;

namespace {

using P = TTIFFPhotometricCode;

// One kind per row of the conversion table; none leaves rows as allocated.
enum class TRowKind {
    none,
    bilevel,      // gray 1 x 1 to ie1g
    palette,      // palette 1 x 1..8
    paletteAlpha, // palette 2 x 8
    rgb8,         // RGB 3 or 4 x 8
    rgbExtra8,    // RGB 5+ x 8 with ExtraSamples
    rgb16,        // RGB 3 or 4 x 16
    rgb555,       // RGB 1 x 16
    gray8,        // gray 1 x 2, 4, 7, 8
    grayAlpha8,   // gray 2+ x 8
    gray16,
    gray12,       // BlackIsZero only
    cmyk8,        // CMYK 4+ x 8
    cmyk16,       // CMYK 4 x 16
    lab8,
    ycbcr21,      // YCbCr 3 x 8, subsampled 2 by 1
};

TRowKind ChunkyKind(const TTIFFImageValues& v) {
    const P p = v.photometric;
    const int n = v.samplesPerPixel, bits = v.bitsPerSample;
    // Fax pages take only one sample of one bit. Each photometric branch returns none for a layout
    // it does not list, without falling through to the next branch.
    if (v.Fax() && !(n == 1 && bits == 1)) return TRowKind::none;
    if (p == P::rgb) {
        if (bits == 8 && (n == 3 || n == 4)) return TRowKind::rgb8;
        // rgbExtra8 needs the ExtraSamples tag; 5 samples without it have no kind.
        if (bits == 8 && n >= 5 && !v.extraSamples.empty()) return TRowKind::rgbExtra8;
        if (bits == 16 && (n == 3 || n == 4)) return TRowKind::rgb16;
        if (bits == 16 && n == 1) return TRowKind::rgb555;
        return TRowKind::none;
    }
    if (p == P::palette) {
        if (v.colorMap.empty()) return TRowKind::none;
        if (n == 2 && bits == 8) return TRowKind::paletteAlpha;
        if (n == 1 && bits >= 1 && bits <= 8) return TRowKind::palette;
        return TRowKind::none;
    }
    if (IsGray(p)) {
        if (n == 1 && bits == 1) return TRowKind::bilevel;
        if (n == 1 && (bits == 2 || bits == 4 || bits == 7 || bits == 8)) return TRowKind::gray8;
        if (n >= 2 && bits == 8) return TRowKind::grayAlpha8;
        if (n == 1 && bits == 16) return TRowKind::gray16;
        if (n == 1 && bits == 12 && p == P::blackIsZero) return TRowKind::gray12;
        return TRowKind::none;
    }
    if (p == P::separated) {
        if (n >= 4 && bits == 8) return TRowKind::cmyk8;
        if (n == 4 && bits == 16) return TRowKind::cmyk16;
        return TRowKind::none;
    }
    // A transparency mask's 1 bits (show) are the bitmap's white.
    if (p == P::transparencyMask && n == 1 && bits == 1) return TRowKind::bilevel;
    if (p == P::cieLab && n == 3 && bits == 8) return TRowKind::lab8;
    if (p == P::yCbCr && n == 3 && bits == 8 && v.ycbcrSubsampling[0] == 2 && v.ycbcrSubsampling[1] == 1)
        return TRowKind::ycbcr21;
    return TRowKind::none;
}

bool Planar(const TTIFFImageValues& v) { return v.planarConfig == 2 && v.samplesPerPixel > 1; }

TRowKind ChooseKind(const TTIFFImageValues& v) {
    // Floating point and complex samples have no conversion.
    if (v.sampleFormat != 1 && v.sampleFormat != 2 && v.sampleFormat != 4) return TRowKind::none;
    if (!Planar(v)) return ChunkyKind(v);
    // Planes of whole bytes are put side by side into a chunky row; a
    // subsampled page has no such row.
    if (v.bitsPerSample != 8 && v.bitsPerSample != 16) return TRowKind::none;
    const TRowKind kind = ChunkyKind(v);
    return kind == TRowKind::ycbcr21 ? TRowKind::none : kind;
}

// The pixel formats each kind fills.
bool TargetFits(TRowKind kind, TIEPixelFormat t) {
    switch (kind) {
        case TRowKind::none: return false;
        case TRowKind::bilevel: return t == ie1g;
        case TRowKind::palette:
        case TRowKind::paletteAlpha: return t == ie24RGB || t == ie8p;
        case TRowKind::gray8:
        case TRowKind::grayAlpha8: return t == ie24RGB || t == ie8g;
        case TRowKind::gray16:
        case TRowKind::gray12: return t == ie24RGB || t == ie16gray;
        case TRowKind::rgb16: return t == ie24RGB || t == ieRGB48;
        case TRowKind::cmyk8:
        case TRowKind::cmyk16: return t == ie24RGB || t == ieCMYK;
        case TRowKind::lab8: return t == ie24RGB || t == ieCIELab;
        // The remaining kinds (rgb8, rgbExtra8, rgb555 and ycbcr21) fill only 24-bit RGB.
        default: return t == ie24RGB;
    }
}

void PutGray(uint8_t* dst, int64_t x, uint8_t g, bool rgb) {
    // In ie24RGB the gray byte goes into all three channels; in a one-byte format it is stored
    // once.
    if (rgb)
        dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = g;
    else
        dst[x] = g;
}

}  // namespace

TIEPixelFormat ChooseTIFFPixelFormat(TTIFFImageValues& values, bool nativePixelFormat) {
    const int bits = values.bitsPerSample, n = values.samplesPerPixel;
    const P p = values.photometric;
    // Writes into the caller's values, so a converter built afterwards sees 1-bit RGB as
    // BlackIsZero and classifies it bilevel instead of none.
    if (bits == 1 && n == 1 && p == P::rgb) values.photometric = P::blackIsZero;
    // Every one-sample 1-bit page except palette becomes ie1g, whether or not the native format is
    // asked for.
    if (bits == 1 && n == 1 && values.photometric != P::palette) return ie1g;
    if (!nativePixelFormat) return ie24RGB;
    // With one extra sample, which goes to the mask.
    if (bits == 8 && (n == 1 || n == 2) && p == P::palette) return ie8p;
    if (bits == 8 && (n == 1 || n == 2) && IsGray(p)) return ie8g;
    // 12-bit gray is widened into ie16gray.
    if ((bits == 16 || bits == 12) && n == 1 && IsGray(p)) return ie16gray;
    if (bits == 8 && n > 3 && p == P::separated) return ieCMYK;
    if (bits == 16 && n == 4 && p == P::separated) return ieCMYK;
    if (bits == 16 && n == 3 && p == P::rgb) return ieRGB48;
    // Kept as stored, so a rewrite does not pass the page through sRGB.
    if (bits == 8 && n == 3 && p == P::cieLab) return ieCIELab;
    return ie24RGB;
}

struct TTIFFRowConverter::Impl {
    int bits = 1, samples = 1;
    P photometric = P::rgb;
    // molli only changes Gray16Row's downscale shift from 8 to 4.
    bool fax = false, littleEndian = true, signedGray = false, molli = false;
    std::vector<uint16_t> extra;
    // Holds up to 256 RGB triplets copied from the colour map; entries past the map's length stay
    // 0.
    uint8_t palette[256 * 3] = {};
    TIEPixelFormat target = ie24RGB;
    bool withAlpha = false;
    TIOParamsVals* params = nullptr;
    TIEColorRowCache cache;
    TRowKind kind = TRowKind::none;
    bool supported = false;
    bool planar = false;  // one sample per plane row
    // Grown on demand and never shrunk. A pointer from Work stays valid only until a larger
    // request.
    std::vector<uint8_t> work;
    std::vector<uint8_t> chunky;  // plane rows side by side

    uint8_t* Work(size_t n) {
        if (work.size() < n) work.resize(n);
        return work.data();
    }
    uint16_t Word(const uint8_t* p) const { return littleEndian ? IELoadLE16(p) : IELoadBE16(p); }
    bool WhiteIsZero() const { return photometric == P::whiteIsZero; }
    void ToBgr(const uint8_t* src, int layout, uint8_t* dst, int64_t width) {
        ConvertColorRow(src, layout, dst, ieclBGR, int(width), params, &cache);
    }

    void Bilevel(const uint8_t* src, int64_t width, uint8_t* dst) const;
    void PaletteRow(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha);
    void GrayRow(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha);
    void Gray16Row(const uint8_t* src, int64_t width, uint8_t* dst) const;
    void Gray12Row(const uint8_t* src, int64_t width, uint8_t* dst) const;
    void Rgb8Row(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha);
    void RgbExtraRow(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha) const;
    void Rgb16Row(const uint8_t* src, int64_t width, uint8_t* dst);
    void Rgb555Row(const uint8_t* src, int64_t width, uint8_t* dst) const;
    void CmykRow(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha);
    void InkRow(const uint8_t* ink, int64_t width, uint8_t* dst);
    void YCbCrRow(const uint8_t* src, int64_t width, uint8_t* dst);
    uint8_t* Interleave(const uint8_t* const* planes, int64_t width);
};

void TTIFFRowConverter::Impl::Bilevel(const uint8_t* src, int64_t width, uint8_t* dst) const {
    // One bit per pixel, so a width of 10 copies 2 bytes.
    const int64_t n = (width + 7) / 8;
    // ie1g sets white; fax decoders already write white as 1.
    const bool invert = fax ? photometric == P::blackIsZero : photometric == P::whiteIsZero;
    // When inverting, whole bytes are complemented, the pad bits at the row's end included.
    if (!invert) {
        std::memcpy(dst, src, size_t(n));
        return;
    }
    for (int64_t i = 0; i < n; ++i) dst[i] = uint8_t(~src[i]);
}

void TTIFFRowConverter::Impl::PaletteRow(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha) {
    const uint8_t* index = src;
    int step = samples;
    if (bits == 1) {
        // A fax decoder's 1 is white, the colour of index 0.
        uint8_t* w = Work(size_t(width));
        // Bits are taken most significant first: pixel 9 is bit 6 of byte 1.
        for (int64_t x = 0; x < width; ++x) w[x] = uint8_t(((src[x >> 3] >> (7 - (x & 7))) & 1) ^ (fax ? 1 : 0));
        index = w;
    } else if (bits < 8) {
        // Below 8 bits the page has one sample, so a step of 1 walks the spread bytes.
        SpreadSamples(src, width, bits, Work(size_t(width)));
        index = work.data();
    }
    for (int64_t x = 0; x < width; ++x) {
        // For paletteAlpha the index is every second byte, and its partner byte is the alpha.
        const uint8_t i = index[x * step];
        if (target == ie8p)
            dst[x] = i;
        else
            std::memcpy(dst + 3 * x, palette + 3 * i, 3);
        // The extra sample as stored: office software marks it alpha, and
        // opaque is 255 there, as everywhere else.
        if (alpha && samples == 2) alpha[x] = src[2 * x + 1];
    }
}

void TTIFFRowConverter::Impl::GrayRow(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha) {
    const uint8_t* v = src;
    int factor = 1;
    if (bits < 8) {
        SpreadSamples(src, width, bits, Work(size_t(width)));
        v = work.data();
        // The spread value is scaled by GrayScaleFactor(bits) before WhiteIsZero pages are
        // inverted by XOR with 255.
        factor = GrayScaleFactor(bits);
    }
    const uint8_t flip = WhiteIsZero() ? 255 : 0;
    const bool rgb = target == ie24RGB;
    for (int64_t x = 0; x < width; ++x) {
        PutGray(dst, x, uint8_t((v[x * samples] * factor) ^ flip), rgb);
        // Alpha is the second sample of each pixel, and samples beyond it are skipped.
        if (alpha && samples >= 2) alpha[x] = src[x * samples + 1];
    }
}

void TTIFFRowConverter::Impl::Gray16Row(const uint8_t* src, int64_t width, uint8_t* dst) const {
    // Without molli the high byte is kept, so 0x1234 gives 0x12. With molli the shift is 4 and the
    // result is clamped, so 0x0123 gives 18 and 0x1234 gives 255.
    const int shift = molli ? 4 : 8;
    for (int64_t x = 0; x < width; ++x) {
        uint16_t v = Word(src + 2 * x);
        // Signed samples are offset by 32768, so -32768 becomes 0 and 0 becomes 32768.
        if (signedGray) v = uint16_t(v - 32768);
        if (WhiteIsZero()) v = uint16_t(65535 - v);
        if (target == ie16gray)
            IEStoreLE16(dst + 2 * x, v);
        else
            PutGray(dst, x, uint8_t(std::min(v >> shift, 255)), true);
    }
}

void TTIFFRowConverter::Impl::Gray12Row(const uint8_t* src, int64_t width, uint8_t* dst) const {
    // Two pixels share three bytes AB CD EF. In ie16gray they become ABC0 and DEF0, and in 8-bit
    // output AB and DE. With an odd width, the last group writes only its first pixel.
    for (int64_t x = 0; x < width; x += 2) {
        const uint8_t* p = src + x / 2 * 3;
        const bool second = x + 1 < width;
        if (target == ie16gray) {
            IEStoreLE16(dst + 2 * x, uint16_t(p[0] * 256 + (p[1] & 0xF0)));
            if (second) IEStoreLE16(dst + 2 * x + 2, uint16_t(p[1] * 4096 + p[2] * 16));
        } else {
            PutGray(dst, x, p[0], true);
            if (second) PutGray(dst, x + 1, uint8_t(p[1] * 16 + p[2] / 16), true);
        }
    }
}

void TTIFFRowConverter::Impl::Rgb8Row(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha) {
    // Three-sample rows go through ConvertColorRow and may pick up the profile. Four-sample rows
    // with alpha are swapped to BGR by hand and skip it.
    if (samples == 3) {
        ToBgr(src, ieclRGB, dst, width);
        return;
    }
    if (alpha) {
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* p = src + 4 * x;
            dst[3 * x] = p[2];
            dst[3 * x + 1] = p[1];
            dst[3 * x + 2] = p[0];
            alpha[x] = p[3];
        }
        return;
    }
    // Without alpha, the fourth sample is dropped into scratch so that the colour conversion sees
    // plain RGB.
    uint8_t* rgb = Work(size_t(width) * 3);
    for (int64_t x = 0; x < width; ++x) std::memcpy(rgb + 3 * x, src + 4 * x, 3);
    ToBgr(rgb, ieclRGB, dst, width);
}

// The mask takes the first extra sample marked alpha, else the first one.
// Colours stay as stored, premultiplied or not: the record says which, and
// dividing them out would not come back exact.
void TTIFFRowConverter::Impl::RgbExtraRow(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha) const {
    const size_t extras = std::min(extra.size(), size_t(samples - 3));
    size_t which = 0;
    // Scanning down from the last extra sample leaves the lowest one marked 1 or 2, or 0 if none
    // is. Extras {0, 2} pick index 1, which is byte 4 of the pixel.
    for (size_t e = extras; e-- > 0;)
        if (extra[e] == 1 || extra[e] == 2) which = e;
    for (int64_t x = 0; x < width; ++x) {
        const uint8_t* p = src + x * samples;
        uint8_t* o = dst + 3 * x;
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        if (alpha) alpha[x] = p[3 + which];
    }
}

void TTIFFRowConverter::Impl::Rgb16Row(const uint8_t* src, int64_t width, uint8_t* dst) {
    const uint8_t* rgb = src;
    // A fourth sample is dropped by keeping the first 6 bytes of each 8-byte pixel.
    if (samples == 4) {
        uint8_t* w = Work(size_t(width) * 6);
        for (int64_t x = 0; x < width; ++x) std::memcpy(w + 6 * x, src + 8 * x, 6);
        rgb = w;
    }
    if (target == ieRGB48) {
        // ieRGB48 keeps RGB order and all 16 bits, rewritten little-endian.
        for (int64_t i = 0; i < width * 3; ++i) IEStoreLE16(dst + 2 * i, Word(rgb + 2 * i));
        return;
    }
    ToBgr(rgb, littleEndian ? ieclRGB16LE : ieclRGB16BE, dst, width);
}

void TTIFFRowConverter::Impl::Rgb555Row(const uint8_t* src, int64_t width, uint8_t* dst) const {
    for (int64_t x = 0; x < width; ++x) {
        const uint16_t v = Word(src + 2 * x);
        // Five bits per channel, the lowest bits going to dst[0], each shifted up 3, so 31 becomes
        // 248.
        dst[3 * x] = uint8_t((v & 0x1F) << 3);
        dst[3 * x + 1] = uint8_t(((v >> 5) & 0x1F) << 3);
        dst[3 * x + 2] = uint8_t(((v >> 10) & 0x1F) << 3);
    }
}

// ink holds C, M, Y, K per pixel, inverted (255 = no ink).
void TTIFFRowConverter::Impl::InkRow(const uint8_t* ink, int64_t width, uint8_t* dst) {
    if (target == ieCMYK)
        std::memcpy(dst, ink, size_t(width) * 4);
    else
        ToBgr(ink, ieclCMYKInverted, dst, width);
}

void TTIFFRowConverter::Impl::CmykRow(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha) {
    uint8_t* ink = Work(size_t(width) * 4);
    if (bits == 16) {
        // Keeps each sample's high byte, which is byte 1 little-endian and byte 0 big-endian. This
        // path assumes exactly four samples, as cmyk16 requires.
        const int hi = littleEndian ? 1 : 0;
        for (int64_t i = 0; i < width * 4; ++i) ink[i] = uint8_t(255 - src[2 * i + hi]);
    } else {
        // The stride skips samples past the fourth; the fifth, when present, is the alpha source.
        for (int64_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) ink[4 * x + c] = uint8_t(255 - src[x * samples + c]);
    }
    InkRow(ink, width, dst);
    if (alpha && bits == 8 && samples >= 5)
        for (int64_t x = 0; x < width; ++x) alpha[x] = src[x * samples + 4];
}

void TTIFFRowConverter::Impl::YCbCrRow(const uint8_t* src, int64_t width, uint8_t* dst) {
    uint8_t* ycc = Work(size_t(width) * 3);
    for (int64_t x = 0; x < width; ++x) {
        // Each 4-byte unit holds two Y values and then a shared Cb and Cr. Pixels 4 and 5 read Y
        // from bytes 8 and 9, and Cb and Cr from 10 and 11.
        const uint8_t* unit = src + x / 2 * 4;
        ycc[3 * x] = unit[x & 1];
        ycc[3 * x + 1] = unit[2];
        ycc[3 * x + 2] = unit[3];
    }
    ToBgr(ycc, ieclYCbCr, dst, width);
}

uint8_t* TTIFFRowConverter::Impl::Interleave(const uint8_t* const* planes, int64_t width) {
    // Plane c's sample of pixel x goes to byte (x * n + c) * bytes. With 3 planes of 16 bits,
    // pixel 2's second sample lands at byte 14.
    const size_t bytes = size_t(bits / 8), n = size_t(samples);
    chunky.resize(size_t(width) * n * bytes);
    for (size_t c = 0; c < n; ++c)
        for (int64_t x = 0; x < width; ++x)
            std::memcpy(&chunky[(size_t(x) * n + c) * bytes], planes[c] + size_t(x) * bytes, bytes);
    return chunky.data();
}

TTIFFRowConverter::TTIFFRowConverter(const TTIFFImageValues& values, TIEPixelFormat target, bool withAlpha,
                                     TIOParamsVals* params)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.bits = values.bitsPerSample;
    m.samples = values.samplesPerPixel;
    m.photometric = values.photometric;
    m.fax = values.Fax();
    m.littleEndian = values.littleEndian;
    m.signedGray = values.photometric == P::blackIsZero && values.sampleFormat == 2;
    // molli is set when the Software tag begins with this prefix.
    m.molli = std::string_view(values.software).starts_with("Look@Molli v1.1");
    m.extra = values.extraSamples;
    if (!values.colorMap.empty())
        std::memcpy(m.palette, values.colorMap.data(), std::min(values.colorMap.size(), sizeof(m.palette)));
    m.target = target;
    m.withAlpha = withAlpha;
    m.params = params;
    m.kind = ChooseKind(values);
    m.planar = Planar(values);
    // Fixed for the converter's life. When it is false, ConvertRow and ConvertPlanes leave every
    // row untouched.
    m.supported = TargetFits(m.kind, target);
}

TTIFFRowConverter::~TTIFFRowConverter() = default;

bool TTIFFRowConverter::Supported() const { return impl_->supported; }

int64_t TTIFFRowConverter::SourceRowBytes(int64_t width) const {
    const Impl& m = *impl_;
    // A subsampled row rounds up to whole 2-pixel units of 4 bytes, so a width of 5 needs 12.
    if (m.kind == TRowKind::ycbcr21) return (width + 1) / 2 * 4;
    const int64_t samples = m.planar ? 1 : m.samples;
    // A plane row counts one sample. Ten 8-bit RGB pixels are 30 bytes chunky and 10 bytes per
    // plane.
    return (width * samples * m.bits + 7) / 8;
}

void TTIFFRowConverter::ConvertRow(uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha) {
    Impl& m = *impl_;
    if (!m.supported || width <= 0) return;
    // Dropped unless built withAlpha, so callers may pass a mask row either way.
    if (!m.withAlpha) alpha = nullptr;
    switch (m.kind) {
        case TRowKind::bilevel: m.Bilevel(src, width, dst); break;
        case TRowKind::palette:
        case TRowKind::paletteAlpha: m.PaletteRow(src, width, dst, alpha); break;
        case TRowKind::gray8:
        case TRowKind::grayAlpha8: m.GrayRow(src, width, dst, alpha); break;
        case TRowKind::gray16: m.Gray16Row(src, width, dst); break;
        case TRowKind::gray12: m.Gray12Row(src, width, dst); break;
        case TRowKind::rgb8: m.Rgb8Row(src, width, dst, alpha); break;
        case TRowKind::rgbExtra8: m.RgbExtraRow(src, width, dst, alpha); break;
        case TRowKind::rgb16: m.Rgb16Row(src, width, dst); break;
        case TRowKind::rgb555: m.Rgb555Row(src, width, dst); break;
        case TRowKind::cmyk8:
        case TRowKind::cmyk16: m.CmykRow(src, width, dst, alpha); break;
        case TRowKind::lab8:
            // Lab is copied unchanged into ieCIELab; any other target goes through the colour
            // conversion.
            if (m.target == ieCIELab)
                std::memcpy(dst, src, size_t(width) * 3);
            else
                m.ToBgr(src, ieclCIELab, dst, width);
            break;
        case TRowKind::ycbcr21: m.YCbCrRow(src, width, dst); break;
        default: break;
    }
}

// planes holds one pointer per sample for a planar page; otherwise only planes[0] is read. The
// interleaved row lives in chunky and is reused by the next call.
void TTIFFRowConverter::ConvertPlanes(uint8_t* const* planes, int64_t width, uint8_t* dst, uint8_t* alpha) {
    Impl& m = *impl_;
    if (!m.supported || width <= 0) return;
    // A single-sample page is the same in either configuration.
    ConvertRow(m.planar ? m.Interleave(planes, width) : planes[0], width, dst, alpha);
}

// Becomes true once ConvertColorRow has created its cache; the reader then marks the embedded
// profile as applied.
bool TTIFFRowConverter::UsedColorProfile() const { return impl_->cache.Created(); }
