/*
 * Converts single rows of pixels between formats. Most conversions pass through ie24RGB (bytes B,
 * G, R): RowToRGB24 expands any format into it, and RowFromRGB24 reduces it to the target format.
 * HasDirect and RowDirect cover the pairs that skip that step, so a caller checks HasDirect first.
 * Also holds the sRGB and CIELab conversions, an ordered dither into 1-bit rows, and the gray
 * weights taken from the process-wide settings.
 */
#include "imaging/IEPixelConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/IEByteOrder.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEGlobalSettings.h"

namespace quillet::detail {

TGrayWeights CurrentGrayWeights() {
    const TIEGlobalSettings& s = IEGlobalSettings();
    return TGrayWeights{s.grayWeightRed, s.grayWeightGreen, s.grayWeightBlue};
}

namespace {

// Truncates rather than rounds, so callers that want rounding add 0.5 first.
inline uint8_t ClampByte(double v) {
    if (!(v > 0)) return 0;  // NaN too
    if (v >= 255) return 255;
    return static_cast<uint8_t>(v);
}

double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

constexpr double kWhiteX = 0.95047, kWhiteZ = 1.088883;

// Lab companding: a cube root above the threshold and a linear segment near black; LabFInv undoes
// it.
double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }
double LabFInv(double f) {
    const double t = f * f * f;
    return t > 0.008856 ? t : (f - 16.0 / 116.0) / 7.787;
}

// Bayer 8x8, scaled to 0..62 so that white (63) sets every bit and black none.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

}  // namespace

// Scales the matrix entry by 63/64 in integer arithmetic: an entry of 63 gives 62, and 32 gives
// 31.
int OrderedThreshold(int x, int y) { return kBayer[y & 7][x & 7] * 63 / 64; }

void DitherOrderedRow(const uint8_t* gray, uint8_t* out, int width, int y) {
    // The row is cleared first because the loop only sets bits; (width + 7) / 8 bytes also cover a
    // partial last byte.
    std::memset(out, 0, static_cast<size_t>((width + 7) / 8));
    // Gray is reduced to 0..63 before the comparison. Gray 255 gives 63, which is above every
    // threshold, while grays 0 to 3 give 0, which is never above one.
    for (int x = 0; x < width; ++x)
        if (OrderedThreshold(x, y) < (gray[x] >> 2)) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

void CIELabToRGB(const uint8_t lab[3], uint8_t& r, uint8_t& g, uint8_t& b) {
    // L is stored scaled to 0..255 for 0..100. a and b are stored as signed bytes, so a byte of
    // 0x80 reads as -128.
    const double L = lab[0] / 2.55;
    const double a = static_cast<int8_t>(lab[1]);
    const double bb = static_cast<int8_t>(lab[2]);
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - bb / 200.0;
    // Below the threshold L is linear in Y, so Y is taken straight from L rather than from fy.
    const double Y = L > 903.3 * 0.008856 ? fy * fy * fy : L / 903.3;
    const double X = LabFInv(fx) * kWhiteX;
    const double Z = LabFInv(fz) * kWhiteZ;
    const double rl = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    const double gl = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    const double bl = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
    // Linear values are clamped to 0..1 before the curve, so out-of-gamut colours saturate instead
    // of passing a negative base to pow. Adding 0.5 rounds the result to the nearest byte.
    auto conv = [](double c) { return ClampByte(LinearToSrgb(std::clamp(c, 0.0, 1.0)) * 255.0 + 0.5); };
    r = conv(rl);
    g = conv(gl);
    b = conv(bl);
}

}  // namespace quillet::detail

// Reverses CIELabToRGB: sRGB is made linear, turned into XYZ normalised by the white reference,
// then into Lab. The int casts truncate toward zero rather than round.
void IERGB2CIELab(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]) {
    using namespace quillet::detail;
    const double rl = SrgbToLinear(r / 255.0), gl = SrgbToLinear(g / 255.0), bl = SrgbToLinear(b / 255.0);
    const double X = (0.4124564 * rl + 0.3575761 * gl + 0.1804375 * bl) / kWhiteX;
    const double Y = 0.2126729 * rl + 0.7151522 * gl + 0.0721750 * bl;
    const double Z = (0.0193339 * rl + 0.1191920 * gl + 0.9503041 * bl) / kWhiteZ;
    const double fx = LabF(X), fy = LabF(Y), fz = LabF(Z);
    const double L = Y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * Y;
    const double a = 500.0 * (fx - fy);
    const double bb = 200.0 * (fy - fz);
    out[0] = static_cast<uint8_t>(static_cast<int>(std::clamp(L * 2.55, 0.0, 255.0)));
    // a and b are clamped to the signed-byte range and stored as that byte's two's-complement bit
    // pattern.
    out[1] = static_cast<uint8_t>(static_cast<int8_t>(static_cast<int>(std::clamp(a, -128.0, 127.0))));
    out[2] = static_cast<uint8_t>(static_cast<int8_t>(static_cast<int>(std::clamp(bb, -128.0, 127.0))));
}

namespace quillet::detail {

// Writes width pixels of ie24RGB into out, which must hold 3 * width bytes. Formats not listed
// produce black.
void RowToRGB24(TIEPixelFormat from, const uint8_t* in, uint8_t* out, int width, const TToRGBContext& ctx) {
    switch (from) {
        case ie1g:
            for (int x = 0; x < width; ++x) {
                const uint8_t v = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
            }
            break;
        case ie8p:
            for (int x = 0; x < width; ++x) {
                const int i = in[x];
                // An index past the palette, or a missing palette, gives black instead of a read
                // past the table.
                if (i < ctx.paletteLength && ctx.palette)
                    std::memcpy(out + 3 * x, ctx.palette + 3 * i, 3);
                else
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 0;
            }
            break;
        case ie8g:
            // With a display range set, gray is clamped into the range and stretched over 0..255.
            // Range 50..150 maps 100 to 127 (127.5 truncated). A range with low above high inverts
            // the image, because span is then negative.
            if (ctx.grayHigh - ctx.grayLow != 0) {
                const double lo = ctx.grayLow, hi = ctx.grayHigh, span = hi - lo;
                for (int x = 0; x < width; ++x) {
                    const double g = std::clamp(static_cast<double>(in[x]), std::min(lo, hi), std::max(lo, hi));
                    const uint8_t v = ClampByte((g - lo) / span * 255.0);
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
                }
            } else {
                for (int x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
            }
            break;
        case ie16gray:
            for (int x = 0; x < width; ++x) {
                // Only the high byte of each 16-bit value is kept.
                const uint8_t v = static_cast<uint8_t>(IELoadLE16(in + 2 * x) >> 8);
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
            }
            break;
        case ie24RGB: std::memcpy(out, in, static_cast<size_t>(width) * 3); break;
        case ie32f:
            for (int x = 0; x < width; ++x) {
                float f;
                std::memcpy(&f, in + 4 * x, 4);
                const uint8_t v = ClampByte(static_cast<double>(f) * 255.0 + 0.5);
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
            }
            break;
        case ieCMYK:
            // inverted inks: 255 means none
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = in + 4 * x;
                const int k = p[3];
                // Inks are stored inverted, so each channel is the ink byte times K / 255: a C
                // byte of 200 with a K byte of 255 gives red 200. The C byte feeds red, which
                // belongs at out + 2.
                out[3 * x + 2] = static_cast<uint8_t>(p[0] * k / 255);
                out[3 * x + 1] = static_cast<uint8_t>(p[1] * k / 255);
                out[3 * x] = static_cast<uint8_t>(p[2] * k / 255);
            }
            break;
        case ieRGB48:
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = in + 6 * x;
                // ieRGB48 stores R, G, B, so the channels are written into B, G, R order in
                // reverse.
                out[3 * x + 2] = static_cast<uint8_t>(IELoadLE16(p) >> 8);
                out[3 * x + 1] = static_cast<uint8_t>(IELoadLE16(p + 2) >> 8);
                out[3 * x] = static_cast<uint8_t>(IELoadLE16(p + 4) >> 8);
            }
            break;
        case ieCIELab:
            // The output bytes are passed in reverse so that the r of CIELabToRGB lands in the
            // third byte.
            for (int x = 0; x < width; ++x) CIELabToRGB(in + 3 * x, out[3 * x + 2], out[3 * x + 1], out[3 * x]);
            break;
        case ie32RGBX:
            for (int x = 0; x < width; ++x) std::memcpy(out + 3 * x, in + 4 * x, 3);
            break;
        default: std::memset(out, 0, static_cast<size_t>(width) * 3); break;
    }
}

// Returns false without writing for ie1g, ie8p and any format not listed; ConvertFrom handles ie1g
// and ie8p over the whole image.
bool RowFromRGB24(TIEPixelFormat to, const uint8_t* in, uint8_t* out, int width, const TGrayWeights& w) {
    switch (to) {
        case ie8g:
            for (int x = 0; x < width; ++x) out[x] = GrayOf(w, in[3 * x + 2], in[3 * x + 1], in[3 * x]);
            return true;
        case ie16gray:
            for (int x = 0; x < width; ++x) {
                // These fixed weights ignore w and sum to 257000, so white gives 257000 * 255 /
                // 1000 = 65535.
                const int64_t v = (int64_t{in[3 * x + 2]} * 54484 + int64_t{in[3 * x + 1]} * 183241 +
                                   int64_t{in[3 * x]} * 19275) / 1000;
                IEStoreLE16(out + 2 * x, static_cast<uint16_t>(std::min<int64_t>(v, 65535)));
            }
            return true;
        case ie24RGB: std::memcpy(out, in, static_cast<size_t>(width) * 3); return true;
        case ie32f:
            for (int x = 0; x < width; ++x) {
                const float f = static_cast<float>(GrayOf(w, in[3 * x + 2], in[3 * x + 1], in[3 * x]) / 255.0);
                std::memcpy(out + 4 * x, &f, 4);
            }
            return true;
        case ieCMYK:
            for (int x = 0; x < width; ++x) {
                const int b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
                // The largest channel becomes K and the others are scaled against it, so that
                // channel's ink byte is 255. For example, R 100, G 50, B 0 gives C 255, M 127, Y
                // 0, K 100. Black is caught separately to avoid dividing by zero.
                const int m = std::max({r, g, b});
                uint8_t* p = out + 4 * x;
                if (m == 0) {
                    p[0] = p[1] = p[2] = 255;  // black is all key ink
                    p[3] = 0;
                } else {
                    p[0] = static_cast<uint8_t>(r * 255 / m);
                    p[1] = static_cast<uint8_t>(g * 255 / m);
                    p[2] = static_cast<uint8_t>(b * 255 / m);
                    p[3] = static_cast<uint8_t>(m);
                }
            }
            return true;
        case ieRGB48:
            for (int x = 0; x < width; ++x) {
                uint8_t* p = out + 6 * x;
                // Multiplying by 257 repeats the byte in both halves, so 255 maps exactly to
                // 65535.
                IEStoreLE16(p, static_cast<uint16_t>(in[3 * x + 2] * 257));
                IEStoreLE16(p + 2, static_cast<uint16_t>(in[3 * x + 1] * 257));
                IEStoreLE16(p + 4, static_cast<uint16_t>(in[3 * x] * 257));
            }
            return true;
        case ieCIELab:
            for (int x = 0; x < width; ++x) IERGB2CIELab(in[3 * x + 2], in[3 * x + 1], in[3 * x], out + 3 * x);
            return true;
        case ie32RGBX:
            for (int x = 0; x < width; ++x) {
                std::memcpy(out + 4 * x, in + 3 * x, 3);
                out[4 * x + 3] = 0;
            }
            return true;
        default: return false;
    }
}

// Must name exactly the pairs that RowDirect handles, because ConvertFrom then calls RowDirect
// without checking its result.
bool HasDirect(TIEPixelFormat from, TIEPixelFormat to) {
    return (from == ie8g && (to == ie16gray || to == ie32f)) || (from == ie16gray && (to == ie8g || to == ieRGB48)) ||
           (from == ie1g && to == ie8g) || (from == ie32RGBX && to == ie24RGB);
}

bool RowDirect(TIEPixelFormat from, TIEPixelFormat to, const uint8_t* in, uint8_t* out, int width) {
    if (from == ie8g && to == ie16gray) {
        // Multiplying by 257 maps 255 to 65535, the same scale that RowFromRGB24 uses.
        for (int x = 0; x < width; ++x) IEStoreLE16(out + 2 * x, static_cast<uint16_t>(in[x] * 257));
        return true;
    }
    if (from == ie8g && to == ie32f) {
        for (int x = 0; x < width; ++x) {
            const float f = static_cast<float>(in[x] / 255.0);
            std::memcpy(out + 4 * x, &f, 4);
        }
        return true;
    }
    if (from == ie16gray && to == ie8g) {
        for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(IELoadLE16(in + 2 * x) >> 8);
        return true;
    }
    if (from == ie16gray && to == ieRGB48) {
        // Exact: a 16-bit page given a coloured border keeps every level.
        for (int x = 0; x < width; ++x) {
            const uint16_t v = IELoadLE16(in + 2 * x);
            for (int c = 0; c < 3; ++c) IEStoreLE16(out + 6 * x + 2 * c, v);
        }
        return true;
    }
    if (from == ie1g && to == ie8g) {
        for (int x = 0; x < width; ++x) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        return true;
    }
    if (from == ie32RGBX && to == ie24RGB) {
        for (int x = 0; x < width; ++x) std::memcpy(out + 3 * x, in + 4 * x, 3);
        return true;
    }
    return false;
}

}  // namespace quillet::detail
