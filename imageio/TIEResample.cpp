/*
 * Resizes a TIEBitmap in place. IEResizePlain picks the nearest source pixels for any pixel
 * format. IEResampleFiltered applies a separable triangle filter to 24-bit RGB and passes every
 * other case to IEResizePlain. Both build a new in-memory bitmap and resize any alpha channel by
 * nearest pixels. Install then copies the result into the caller's bitmap, keeping its palette and
 * colour profile. An invalid size or a failed allocation of the main image leaves the bitmap as it
 * was.
 */
#include "imageio/TIEResample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/TIEBitmap.h"

namespace quillet::detail {

namespace {

// Source coordinate of each destination pixel (pixel centres mapped).
std::vector<int> NearestMap(int from, int to) {
    std::vector<int> m(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
        // Pixel centres are mapped, so the source index is floor((2i+1)·from / (2·to)), kept below
        // from. Shrinking 4 to 2 gives {1, 3}, and enlarging 3 to 6 gives {0, 0, 1, 1, 2, 2}.
        int64_t s = (static_cast<int64_t>(2 * i + 1) * from) / (2 * static_cast<int64_t>(to));
        m[static_cast<size_t>(i)] = static_cast<int>(std::min<int64_t>(s, from - 1));
    }
    return m;
}

void ResizeRowsNearest(TIEBitmap& src, TIEBitmap& dst) {
    const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
    const int bpp = src.BitsPerPixel();
    std::vector<int> xs = NearestMap(sw, dw), ys = NearestMap(sh, dh);
    std::vector<uint8_t> row(static_cast<size_t>(src.RowLength()));
    for (int y = 0; y < dh; ++y) {
        const uint8_t* s = src.GetRow(ys[static_cast<size_t>(y)]);
        std::copy(s, s + row.size(), row.begin());  // a file-backed source may reuse its row buffer
        uint8_t* d = dst.GetRow(y);
        if (bpp == 1) {
            // 1-bit rows are packed most significant bit first, so the row is zeroed and only set
            // bits are ORed in. Pixel x lives in byte x>>3 under mask 0x80>>(x&7).
            std::fill(d, d + dst.RowLength(), 0);
            for (int x = 0; x < dw; ++x) {
                int sx = xs[static_cast<size_t>(x)];
                if (row[static_cast<size_t>(sx >> 3)] & (0x80 >> (sx & 7))) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        } else {
            // Other formats are copied as whole bytes, bpp/8 per pixel.
            const int bytes = bpp / 8;
            for (int x = 0; x < dw; ++x) {
                const uint8_t* sp = row.data() + static_cast<size_t>(xs[static_cast<size_t>(x)]) * bytes;
                uint8_t* dp = d + static_cast<size_t>(x) * bytes;
                for (int k = 0; k < bytes; ++k) dp[k] = sp[k];  // a pixel is a few bytes: no library call each
            }
        }
    }
}

// Replaces bitmap's image with resized, keeping its profile and giving it
// the resized alpha channel (or none).
void Install(TIEBitmap& bitmap, TIEBitmap& resized, std::unique_ptr<TIEBitmap> alpha) {
    // The profile is saved before Assign and restored after it. The palette is copied onto the
    // resized image first so that it comes across with it.
    TIEICC profile = bitmap.ColorProfile();
    bitmap.CopyPaletteTo(resized);
    bitmap.Assign(resized);
    bitmap.ColorProfile() = profile;
    // When there is no resized alpha, because the source had none or its allocation failed, the
    // alpha channel is removed.
    if (alpha)
        bitmap.GetAlphaChannel()->Assign(*alpha);
    else
        bitmap.RemoveAlphaChannel();
}

std::unique_ptr<TIEBitmap> ResizedAlpha(TIEBitmap& bitmap, int w, int h) {
    TIEBitmap* a = bitmap.AlphaChannelOrNull();
    if (!a || a->Width() <= 0 || a->Height() <= 0) return nullptr;
    auto out = std::make_unique<TIEBitmap>();
    out->SetLocation(ieInMemory);
    // Alpha is always resized by nearest pixels, even in the filtered path.
    if (!out->Allocate(w, h, a->PixelFormat())) return nullptr;
    ResizeRowsNearest(*a, *out);
    return out;
}

struct Contrib {
    int first = 0;
    std::vector<float> w;
};

// Triangle filter weights for one axis.
std::vector<Contrib> TriangleWeights(int from, int to) {
    std::vector<Contrib> out(static_cast<size_t>(to));
    const double scale = static_cast<double>(to) / from;
    // Enlarging uses a support of one source pixel. Shrinking widens it to from/to pixels so that
    // every source pixel contributes. For example, 4 to 2 gives a scale of 0.5 and a support of 2.
    const double support = scale < 1 ? 1.0 / scale : 1.0;
    for (int i = 0; i < to; ++i) {
        // This is the centre of output pixel i in source coordinates. For 4 to 2 and i = 0 it is
        // 0.5/0.5 - 0.5 = 0.5, which gives lo 0 (after clamping -1), hi 2, and raw weights 0.75,
        // 0.75 and 0.25.
        double centre = (i + 0.5) / scale - 0.5;
        int lo = static_cast<int>(std::floor(centre - support)) + 1;
        int hi = static_cast<int>(std::ceil(centre + support)) - 1;
        lo = std::max(lo, 0);
        hi = std::min(hi, from - 1);
        Contrib& c = out[static_cast<size_t>(i)];
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            double t = std::fabs(j - centre) / support;
            double wt = t < 1 ? 1 - t : 0;
            c.w.push_back(static_cast<float>(wt));
            sum += wt;
        }
        // If every weight is zero, the nearest source pixel is used alone. Otherwise the weights
        // are divided by their sum, so 0.75, 0.75 and 0.25 become about 0.43, 0.43 and 0.14. Each
        // output is then a weighted average, and a flat colour stays flat.
        if (sum <= 0) {
            int nearest = std::clamp(static_cast<int>(std::lround(centre)), 0, from - 1);
            c.first = nearest;
            c.w.assign(1, 1.0f);
        } else {
            c.first = lo;
            for (float& w : c.w) w = static_cast<float>(w / sum);
        }
    }
    return out;
}

}  // namespace

void IEResizePlain(TIEBitmap& bitmap, int newWidth, int newHeight) {
    if (newWidth <= 0 || newHeight <= 0 || bitmap.IsEmpty()) return;
    // A same-size request does nothing here, while IEResampleFiltered still filters at the same
    // size.
    if (newWidth == bitmap.Width() && newHeight == bitmap.Height()) return;
    TIEBitmap resized;
    resized.SetLocation(ieInMemory);
    if (!resized.Allocate(newWidth, newHeight, bitmap.PixelFormat())) return;
    ResizeRowsNearest(bitmap, resized);
    auto alpha = ResizedAlpha(bitmap, newWidth, newHeight);
    Install(bitmap, resized, std::move(alpha));
}

void IEResampleFiltered(TIEBitmap& bitmap, int newWidth, int newHeight, TResampleFilter filter) {
    // Every filter other than rfNone and rfNearest gets the same triangle weights, and filter is
    // not read again.
    if (bitmap.PixelFormat() != ie24RGB || filter == rfNone || filter == rfNearest) {
        IEResizePlain(bitmap, newWidth, newHeight);
        return;
    }
    if (newWidth <= 0 || newHeight <= 0 || bitmap.IsEmpty()) return;
    const int sw = bitmap.Width(), sh = bitmap.Height();
    std::vector<Contrib> cx = TriangleWeights(sw, newWidth), cy = TriangleWeights(sh, newHeight);
    // Horizontal pass into floats, then vertical pass into the new bitmap.
    std::vector<float> mid(static_cast<size_t>(newWidth) * 3 * static_cast<size_t>(sh));
    for (int y = 0; y < sh; ++y) {
        const uint8_t* s = bitmap.GetRow(y);
        float* m = mid.data() + static_cast<size_t>(y) * newWidth * 3;
        for (int x = 0; x < newWidth; ++x) {
            const Contrib& c = cx[static_cast<size_t>(x)];
            float acc[3] = {0, 0, 0};
            for (size_t k = 0; k < c.w.size(); ++k) {
                // c.first + k stays within 0..from-1 because TriangleWeights clamps lo and hi.
                const uint8_t* p = s + static_cast<size_t>(c.first + static_cast<int>(k)) * 3;
                acc[0] += c.w[k] * p[0];
                acc[1] += c.w[k] * p[1];
                acc[2] += c.w[k] * p[2];
            }
            m[x * 3] = acc[0];
            m[x * 3 + 1] = acc[1];
            m[x * 3 + 2] = acc[2];
        }
    }
    TIEBitmap resized;
    resized.SetLocation(ieInMemory);
    // If this allocation fails, the function returns with the bitmap untouched.
    if (!resized.Allocate(newWidth, newHeight, ie24RGB)) return;
    for (int y = 0; y < newHeight; ++y) {
        const Contrib& c = cy[static_cast<size_t>(y)];
        uint8_t* d = resized.GetRow(y);
        for (int x = 0; x < newWidth * 3; ++x) {
            float acc = 0;
            for (size_t k = 0; k < c.w.size(); ++k)
                acc += c.w[k] * mid[static_cast<size_t>(c.first + static_cast<int>(k)) * newWidth * 3 + x];
            // Each byte is rounded and clamped to 0..255. Because x steps through bytes, the three
            // channels are filtered independently.
            d[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(acc)), 0, 255));
        }
    }
    auto alpha = ResizedAlpha(bitmap, newWidth, newHeight);
    Install(bitmap, resized, std::move(alpha));
}

}  // namespace quillet::detail
