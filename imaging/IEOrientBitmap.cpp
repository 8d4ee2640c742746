// Turning a bitmap upright for an EXIF orientation.
#include <cstring>

#include "imaging/IEOrientBitmap.h"
#include "imaging/TIEBitmap.h"

namespace {

// Reads and writes one pixel of any format as a bit field (formats below a
// byte) or a byte run.
struct TPixelAccess {
    int bits;
    void Copy(const uint8_t* srcRow, int sx, uint8_t* dstRow, int dx) const {
        if (bits >= 8) {
            const int n = bits / 8;
            std::memcpy(dstRow + size_t(dx) * n, srcRow + size_t(sx) * n, n);
            return;
        }
        const int perByte = 8 / bits;
        const int sShift = 8 - bits * (sx % perByte + 1), dShift = 8 - bits * (dx % perByte + 1);
        const uint8_t mask = uint8_t((1 << bits) - 1);
        const uint8_t v = uint8_t((srcRow[sx / perByte] >> sShift) & mask);
        uint8_t& d = dstRow[dx / perByte];
        d = uint8_t((d & ~(mask << dShift)) | (v << dShift));
    }
};

// dst(x', y') = src(x, y) through map, which gives the source coordinates of
// each destination pixel.
template <class Map>
void Remap(TIEBitmap& bitmap, int newW, int newH, Map map) {
    TIEBitmap out;
    if (!out.Allocate(newW, newH, bitmap.PixelFormat())) return;
    bitmap.CopyPaletteTo(out);
    const TPixelAccess px{bitmap.BitsPerPixel()};
    for (int y = 0; y < newH; ++y) {
        uint8_t* dst = out.GetRow(y);
        for (int x = 0; x < newW; ++x) {
            int sx, sy;
            map(x, y, sx, sy);
            px.Copy(bitmap.GetRow(sy), sx, dst, x);
        }
    }
    if (bitmap.HasAlphaChannel()) {
        TIEBitmap* alpha = bitmap.GetAlphaChannel();
        TIEBitmap a;
        if (a.Allocate(newW, newH, ie8g)) {
            for (int y = 0; y < newH; ++y) {
                uint8_t* dst = a.GetRow(y);
                for (int x = 0; x < newW; ++x) {
                    int sx, sy;
                    map(x, y, sx, sy);
                    dst[x] = alpha->GetRow(sy)[sx];
                }
            }
        }
        out.GetAlphaChannel()->Assign(a);
    }
    bitmap.Assign(out);
}

}  // namespace

void OrientBitmap(TIEBitmap& bitmap, int orientation) {
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0) return;
    switch (orientation) {
        case 2: Remap(bitmap, w, h, [&](int x, int y, int& sx, int& sy) { sx = w - 1 - x, sy = y; }); break;
        case 3: Remap(bitmap, w, h, [&](int x, int y, int& sx, int& sy) { sx = w - 1 - x, sy = h - 1 - y; }); break;
        case 4: Remap(bitmap, w, h, [&](int x, int y, int& sx, int& sy) { sx = x, sy = h - 1 - y; }); break;
        // Rotating clockwise takes (x, y) to (h - 1 - y, x); then mirrored.
        case 5: Remap(bitmap, h, w, [&](int x, int y, int& sx, int& sy) { sx = y, sy = x; }); break;
        case 6: Remap(bitmap, h, w, [&](int x, int y, int& sx, int& sy) { sx = y, sy = h - 1 - x; }); break;
        // Counter-clockwise takes (x, y) to (y, w - 1 - x); then mirrored.
        case 7: Remap(bitmap, h, w, [&](int x, int y, int& sx, int& sy) { sx = w - 1 - y, sy = h - 1 - x; }); break;
        case 8: Remap(bitmap, h, w, [&](int x, int y, int& sx, int& sy) { sx = w - 1 - y, sy = x; }); break;
        default: break;
    }
}
