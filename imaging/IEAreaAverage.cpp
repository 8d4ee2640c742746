/*
 * Shrinks a bitmap by area averaging with precomputed weights. Spans gives, per output column and
 * per output row, the source cells it covers and how much of each. Average then reads each covered
 * source row, collapses it across every column span, and adds it into the output row weighted by
 * that row's share. Pixels pass as doubles per channel through ReadRow and WriteRow, which know
 * each stored layout. The alpha channel goes through the same spans as an 8-bit gray plane.
 */
#include "imaging/IEAreaAverage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/TIEBitmap.h"

namespace {

// The source cells one output cell covers along an axis, with the share of
// each inside it.
struct TSpan {
    int first = 0;
    std::vector<double> weights;
    double total = 0;
};

std::vector<TSpan> Spans(int sourceSize, int size, double ratio) {
    std::vector<TSpan> spans(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        const double from = i * ratio, to = std::min((i + 1) * ratio, static_cast<double>(sourceSize));
        TSpan& s = spans[static_cast<size_t>(i)];
        s.first = std::min(static_cast<int>(std::floor(from)), sourceSize - 1);
        // A cell starting past the source (a size rounded up) repeats the last one.
        if (to <= from) {
            s.weights = {1.0};
            s.total = 1;
            continue;
        }
        for (int c = s.first; c < sourceSize && c < to; ++c) {
            const double w = std::min(to, c + 1.0) - std::max(from, static_cast<double>(c));
            // A sliver from rounding of the ratio counts for nothing.
            s.weights.push_back(w > 1e-9 ? w : 0.0);
            s.total += s.weights.back();
        }
    }
    return spans;
}

// Every pixel as channel values, read and written the way the format
// stores them.
struct TLayout {
    int channels = 0;
    int bytes = 1;  // per channel: 1 or 2
    // Bilevel: one channel of 0 or 1, eight pixels to the byte, most significant bit first.
    bool bits = false;
    // A palette pixel is stored as one index byte but handled as the three colour channels of its
    // entry.
    bool palette = false;
};

bool LayoutOf(TIEPixelFormat f, TLayout& l) {
    switch (f) {
        case ie1g: l = {1, 1, true, false}; return true;
        case ie8p: l = {3, 1, false, true}; return true;
        case ie8g: l = {1, 1, false, false}; return true;
        case ie16gray: l = {1, 2, false, false}; return true;
        case ie24RGB: l = {3, 1, false, false}; return true;
        case ieCMYK: l = {4, 1, false, false}; return true;
        case ieRGB48: l = {3, 2, false, false}; return true;
        case ie32RGBX: l = {4, 1, false, false}; return true;
        default: return false;
    }
}

// out must hold Width() * channels values; two-byte samples are read low byte first.
void ReadRow(const TIEBitmap& b, const TLayout& l, int y, std::vector<double>& out) {
    const uint8_t* row = b.GetRow(y);
    const int w = b.Width();
    if (l.bits) {
        for (int x = 0; x < w; ++x) out[static_cast<size_t>(x)] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (l.palette) {
        for (int x = 0; x < w; ++x) {
            const TRGB c = b.GetPaletteEntry(row[x]);
            double* o = &out[static_cast<size_t>(x) * 3];
            o[0] = c.r, o[1] = c.g, o[2] = c.b;
        }
    } else if (l.bytes == 2) {
        for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(l.channels); i < n; ++i)
            out[i] = row[2 * i] | (row[2 * i + 1] << 8);
    } else {
        for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(l.channels); i < n; ++i) out[i] = row[i];
    }
}

// The palette entry nearest a colour; the first of equals.
uint8_t NearestEntry(const TIEBitmap& b, const double* c) {
    int best = 0;
    double bestDistance = 1e300;
    for (int i = 0, n = b.PaletteLength(); i < n; ++i) {
        const TRGB e = b.GetPaletteEntry(i);
        const double dr = e.r - c[0], dg = e.g - c[1], db = e.b - c[2];
        const double d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) bestDistance = d, best = i;
        // An exact match cannot be bettered, so the search ends there.
        if (d == 0) break;
    }
    return static_cast<uint8_t>(best);
}

// The inverse of ReadRow: values are clamped to the sample range and rounded to nearest. A bilevel
// row is cleared first, so only means of 0.5 or more set a bit. A palette pixel is looked up in
// b's own palette.
void WriteRow(TIEBitmap& b, const TLayout& l, int y, const std::vector<double>& in) {
    uint8_t* row = b.GetRow(y);
    const int w = b.Width();
    if (l.bits) {
        std::fill(row, row + (w + 7) / 8, uint8_t{0});
        for (int x = 0; x < w; ++x)
            if (in[static_cast<size_t>(x)] >= 0.5) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (l.palette) {
        for (int x = 0; x < w; ++x) row[x] = NearestEntry(b, &in[static_cast<size_t>(x) * 3]);
    } else if (l.bytes == 2) {
        for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(l.channels); i < n; ++i) {
            const auto v = static_cast<uint16_t>(std::lround(std::clamp(in[i], 0.0, 65535.0)));
            row[2 * i] = static_cast<uint8_t>(v), row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    } else {
        for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(l.channels); i < n; ++i)
            row[i] = static_cast<uint8_t>(std::lround(std::clamp(in[i], 0.0, 255.0)));
    }
}

// A source row shared by two output rows is read once for each.
void Average(const TIEBitmap& source, const TLayout& l, const std::vector<TSpan>& columns,
             const std::vector<TSpan>& rows, TIEBitmap& target) {
    const size_t c = static_cast<size_t>(l.channels);
    std::vector<double> in(static_cast<size_t>(source.Width()) * c);
    std::vector<double> across(columns.size() * c), sum(columns.size() * c);
    for (size_t y = 0; y < rows.size(); ++y) {
        const TSpan& r = rows[y];
        std::fill(sum.begin(), sum.end(), 0.0);
        for (size_t k = 0; k < r.weights.size(); ++k) {
            if (r.weights[k] == 0) continue;
            ReadRow(source, l, r.first + static_cast<int>(k), in);
            // The row's mean over each output column, then weighted into the sum.
            for (size_t x = 0; x < columns.size(); ++x) {
                const TSpan& s = columns[x];
                for (size_t ch = 0; ch < c; ++ch) {
                    double v = 0;
                    for (size_t j = 0; j < s.weights.size(); ++j)
                        v += s.weights[j] * in[(static_cast<size_t>(s.first) + j) * c + ch];
                    sum[x * c + ch] += r.weights[k] * v;
                }
            }
        }
        for (size_t x = 0; x < columns.size(); ++x)
            for (size_t ch = 0; ch < c; ++ch) across[x * c + ch] = sum[x * c + ch] / (columns[x].total * r.total);
        WriteRow(target, l, static_cast<int>(y), across);
    }
}

}  // namespace

bool IEAreaAverage(const TIEBitmap& source, double ratioX, double ratioY, int width, int height, TIEBitmap& target) {
    TLayout layout;
    // The negated comparisons also turn away a NaN ratio.
    if (!LayoutOf(source.PixelFormat(), layout) || source.IsEmpty() || width < 1 || height < 1 || !(ratioX >= 1) ||
        !(ratioY >= 1))
        return false;
    const std::vector<TSpan> columns = Spans(source.Width(), width, ratioX);
    const std::vector<TSpan> rows = Spans(source.Height(), height, ratioY);
    // Built apart from target, so target stays as it was when a step fails; Assign copies the
    // result over only at the end.
    TIEBitmap out;
    if (!out.Allocate(width, height, source.PixelFormat())) return false;
    // The palette goes in before averaging because WriteRow picks entries from the target's
    // palette.
    if (layout.palette) source.CopyPaletteTo(out);
    Average(source, layout, columns, rows, out);
    if (const TIEBitmap* alpha = source.AlphaChannelOrNull()) {
        TLayout gray;
        // Averaging alpha with the same spans keeps it aligned with the colour pixels.
        LayoutOf(ie8g, gray);
        TIEBitmap& a = *out.GetAlphaChannel();
        if (!a.Allocate(width, height, ie8g)) return false;
        Average(*alpha, gray, columns, rows, a);
    }
    target.Assign(out);
    return true;
}
