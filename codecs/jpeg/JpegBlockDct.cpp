/*
 * Converts single 8x8 blocks between quantised coefficients and 0..255 samples with a separable
 * orthonormal DCT in double precision, so a caller can decode a stored block, repaint some samples
 * and quantise it again with the same table. Both directions share one basis table built on first
 * use. JpegRedrawEdgeBlock chains decode, overwrite and encode, and JpegFlatDc gives only the DC
 * of a uniform block.
 */
#include "codecs/jpeg/JpegBlockDct.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillet::detail {

namespace {

// basis[u][x] = c(u) cos((2x + 1) u pi / 16), c(0) = sqrt(1/8), else 1/2.
const std::array<std::array<double, DCTSIZE>, DCTSIZE>& Basis() {
    // Built once, on the first call, by the initialiser of a function-local static.
    static const auto table = [] {
        std::array<std::array<double, DCTSIZE>, DCTSIZE> b{};
        const double pi = std::acos(-1.0);
        for (int u = 0; u < DCTSIZE; ++u)
            for (int x = 0; x < DCTSIZE; ++x)
                b[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * pi / 16);
        return b;
    }();
    return table;
}

}  // namespace

void JpegDecodeBlock(const JCOEF* block, const UINT16* quant, double samples[DCTSIZE2]) {
    const auto& b = Basis();
    double rows[DCTSIZE2];  // rows[v][x]: the horizontal pass of each frequency row
    for (int v = 0; v < DCTSIZE; ++v)
        for (int x = 0; x < DCTSIZE; ++x) {
            double s = 0;
            // Dequantises on the fly: each natural-order coefficient is multiplied by its table
            // entry. A block holding only DC d with entry q gives d*q/8 per sample after both
            // passes, since sqrt(1/8) is applied once in each.
            for (int u = 0; u < DCTSIZE; ++u) s += b[u][x] * block[v * DCTSIZE + u] * quant[v * DCTSIZE + u];
            rows[v * DCTSIZE + x] = s;
        }
    for (int y = 0; y < DCTSIZE; ++y)
        for (int x = 0; x < DCTSIZE; ++x) {
            double s = 0;
            for (int v = 0; v < DCTSIZE; ++v) s += b[v][y] * rows[v * DCTSIZE + x];
            // Undoes the encoder's level shift; for example, d = 80 and q = 2 give 20 + 128 = 148.
            s = std::round(s + 128);
            samples[y * DCTSIZE + x] = s < 0 ? 0 : s > 255 ? 255 : s;
        }
}

void JpegEncodeBlock(const double samples[DCTSIZE2], const UINT16* quant, JCOEF* block) {
    const auto& b = Basis();
    double rows[DCTSIZE2];  // rows[y][u]
    for (int y = 0; y < DCTSIZE; ++y)
        for (int u = 0; u < DCTSIZE; ++u) {
            double s = 0;
            for (int x = 0; x < DCTSIZE; ++x) s += b[u][x] * (samples[y * DCTSIZE + x] - 128);
            rows[y * DCTSIZE + u] = s;
        }
    for (int v = 0; v < DCTSIZE; ++v)
        for (int u = 0; u < DCTSIZE; ++u) {
            double s = 0;
            for (int y = 0; y < DCTSIZE; ++y) s += b[v][y] * rows[y * DCTSIZE + u];
            // A zero table entry is divided as 1.
            const int q = quant[v * DCTSIZE + u] > 0 ? quant[v * DCTSIZE + u] : 1;
            // Baseline entropy coding holds magnitudes up to 2^11 - 1 (DC) and 2^10 - 1 (AC).
            const double limit = v == 0 && u == 0 ? 2047 : 1023;
            double c = std::round(s / q);
            block[v * DCTSIZE + u] = static_cast<JCOEF>(c < -limit ? -limit : c > limit ? limit : c);
        }
}

JCOEF JpegFlatDc(double value, const UINT16* quant) {
    // Inverse of the DC-only decode: value 255 with q = 16 gives 8*127/16 = 63.5, rounded to 64,
    // which decodes to 256 and clamps back to 255.
    const double dc = std::round(8 * (value - 128) / std::max<UINT16>(quant[0], 1));
    return static_cast<JCOEF>(std::clamp(dc, -2047.0, 2047.0));
}

void JpegRedrawEdgeBlock(JCOEF* block, const UINT16* quant, int keepColumns, int keepRows, double value) {
    double samples[DCTSIZE2];
    JpegDecodeBlock(block, quant, samples);
    for (int y = 0; y < DCTSIZE; ++y)
        for (int x = 0; x < DCTSIZE; ++x)
            if (x >= keepColumns || y >= keepRows) samples[y * DCTSIZE + x] = value;
    JpegEncodeBlock(samples, quant, block);
}

}  // namespace quillet::detail
