/*
 * Shrinks a sample frame by area averaging, working in the frame's own sample kind with no
 * pixel-format conversion. Spans works out, for each output column and row, the first source cell
 * it touches and how much of each source cell it covers. IEAreaAverageFrame weighs each source
 * sample by the product of a row weight and a column weight. It decodes samples through ToReal and
 * encodes each mean through FromReal. The result is built in a separate frame and moved into
 * target only at the end, so every false return leaves target as it was.
 */
#include "imaging/IEFrameAreaAverage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Decodes a raw sample held in the low bits of a uint64_t. For signed integers the value is
// shifted to the top and arithmetically back, which sign-extends bit bitsPerSample - 1: with 8
// bits, raw 0xFF becomes -1.
double ToReal(uint64_t raw, const TIESampleLayout& l) {
    switch (l.kind) {
        case TIESampleKind::unsignedInt: return static_cast<double>(raw);
        case TIESampleKind::signedInt: {
            const int shift = 64 - l.bitsPerSample;
            return static_cast<double>(static_cast<int64_t>(raw << shift) >> shift);
        }
        // Floats are reinterpreted with memcpy, and only 32 and 64 bits are handled;
        // IEAreaAverageFrame rejects any other float width before calling.
        case TIESampleKind::ieeeFloat:
            if (l.bitsPerSample == 32) {
                float f;
                const uint32_t bits = static_cast<uint32_t>(raw);
                std::memcpy(&f, &bits, 4);
                return f;
            }
            double d;
            std::memcpy(&d, &raw, 8);
            return d;
    }
    return 0;
}

// Encodes a mean back into raw bits. Integers are rounded with nearbyint and clamped to the
// sample's range before conversion, so for an 8-bit unsigned sample 300.4 stores 255 and -3 stores
// 0.
uint64_t FromReal(double v, const TIESampleLayout& l) {
    const int bits = l.bitsPerSample;
    // The 64-bit mask is built separately because shifting a uint64_t by 64 is undefined.
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    switch (l.kind) {
        case TIESampleKind::unsignedInt: {
            const double top = static_cast<double>(mask);
            return static_cast<uint64_t>(std::clamp(std::nearbyint(v), 0.0, top));
        }
        case TIESampleKind::signedInt: {
            const double low = -std::ldexp(1.0, bits - 1), high = std::ldexp(1.0, bits - 1) - 1;
            // The clamped value goes through int64_t and is then masked to bitsPerSample bits. A
            // 16-bit -1 is therefore stored as 0xFFFF, which ToReal sign-extends back to -1.
            return static_cast<uint64_t>(static_cast<int64_t>(std::clamp(std::nearbyint(v), low, high))) & mask;
        }
        case TIESampleKind::ieeeFloat:
            if (bits == 32) {
                const float f = static_cast<float>(v);
                uint32_t out;
                std::memcpy(&out, &f, 4);
                return out;
            }
            uint64_t out;
            std::memcpy(&out, &v, 8);
            return out;
    }
    return 0;
}

// The source cells [start, end) an output cell covers, with each one's weight.
struct TSpan {
    int64_t first = 0;
    std::vector<double> weights;
};

// Output cell o covers the source interval [o * ratio, (o + 1) * ratio), cut at inSize, and each
// source cell it overlaps gets the overlap length as its weight. Example: with ratio 2.5, o = 1
// covers [2.5, 5.0), so cell 2 weighs 0.5 and cells 3 and 4 weigh 1 each.
std::vector<TSpan> Spans(int64_t outSize, int64_t inSize, double ratio) {
    std::vector<TSpan> spans(static_cast<size_t>(outSize));
    for (int64_t o = 0; o < outSize; ++o) {
        const double a = static_cast<double>(o) * ratio, b = std::min(static_cast<double>(o + 1) * ratio,
                                                                      static_cast<double>(inSize));
        TSpan& s = spans[static_cast<size_t>(o)];
        s.first = static_cast<int64_t>(std::floor(a));
        // The loop stops at inSize, so an output cell that starts past the source's end gets no
        // weights, and the caller writes 0 for it.
        for (int64_t i = s.first; i < inSize && static_cast<double>(i) < b; ++i)
            s.weights.push_back(std::min(b, static_cast<double>(i + 1)) - std::max(a, static_cast<double>(i)));
    }
    return spans;
}

}  // namespace

bool IEAreaAverageFrame(const TIESampleFrame& source, double ratioX, double ratioY, const TIESampleLayout& layout,
                        TIESampleFrame& target, int64_t cap) {
    const TIESampleLayout& in = source.Layout();
    // Layout's width and height give the output size; only its sample count, bit depth and kind
    // must match the source. The negated comparisons also reject NaN ratios.
    if (source.IsEmpty() || layout.samplesPerPixel != in.samplesPerPixel || layout.bitsPerSample != in.bitsPerSample ||
        layout.kind != in.kind || layout.width < 1 || layout.height < 1 || !(ratioX >= 1) || !(ratioY >= 1))
        return false;
    if (in.kind == TIESampleKind::ieeeFloat && in.bitsPerSample != 32 && in.bitsPerSample != 64) return false;
    TIESampleFrame out;
    if (!out.Allocate(layout, cap)) return false;
    const std::vector<TSpan> columns = Spans(layout.width, in.width, ratioX), rows = Spans(layout.height, in.height, ratioY);
    const int spp = in.samplesPerPixel;
    // sum holds the weighted totals of one output row, spp values per pixel, and area holds each
    // pixel's total weight. area falls below ratioX * ratioY only where the source edge clips the
    // span.
    std::vector<double> sum(static_cast<size_t>(layout.width * spp)), area(static_cast<size_t>(layout.width));
    for (int64_t y = 0; y < layout.height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(area.begin(), area.end(), 0.0);
        const TSpan& r = rows[static_cast<size_t>(y)];
        // Each source row of the output row's span is visited once, and every output column is
        // summed within it, so source rows are read in order.
        for (size_t j = 0; j < r.weights.size(); ++j) {
            const int64_t sy = r.first + static_cast<int64_t>(j);
            for (int64_t x = 0; x < layout.width; ++x) {
                const TSpan& c = columns[static_cast<size_t>(x)];
                for (size_t i = 0; i < c.weights.size(); ++i) {
                    const double w = r.weights[j] * c.weights[i];
                    const int64_t sx = c.first + static_cast<int64_t>(i);
                    area[static_cast<size_t>(x)] += w;
                    for (int s = 0; s < spp; ++s)
                        sum[static_cast<size_t>(x * spp + s)] += w * ToReal(source.Sample(sx, sy, s), in);
                }
            }
        }
        for (int64_t x = 0; x < layout.width; ++x) {
            const double a = area[static_cast<size_t>(x)];
            for (int s = 0; s < spp; ++s)
                out.SetSample(x, y, s, FromReal(a > 0 ? sum[static_cast<size_t>(x * spp + s)] / a : 0.0, layout));
        }
    }
    target = std::move(out);
    return true;
}
