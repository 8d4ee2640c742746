#pragma once
// Pixel helpers shared by the view and canvas tests.
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/TIEBitmap.h"

namespace viewtest {

inline int PixelBytes(TIEPixelFormat f) { return IEBitsPerPixel(f) / 8; }

// The bytes of pixel (x, y); for ie1g one byte holding the bit.
inline std::vector<uint8_t> Pixel(TIEBitmap& b, int x, int y) {
    const uint8_t* r = b.GetRow(y);
    if (b.PixelFormat() == ie1g) return {static_cast<uint8_t>((r[x >> 3] >> (7 - (x & 7))) & 1)};
    const int n = PixelBytes(b.PixelFormat());
    return std::vector<uint8_t>(r + x * n, r + x * n + n);
}

inline void SetPixel(TIEBitmap& b, int x, int y, const std::vector<uint8_t>& v) {
    uint8_t* r = b.GetRow(y);
    if (b.PixelFormat() == ie1g) {
        uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
        if (v[0])
            r[x >> 3] |= m;
        else
            r[x >> 3] &= static_cast<uint8_t>(~m);
        return;
    }
    std::memcpy(r + x * v.size(), v.data(), v.size());
}

// A recognisable, position-dependent pixel value for a format (never equal
// to a plain fill of the tests: it varies with x and y).
inline std::vector<uint8_t> Pattern(TIEPixelFormat f, int x, int y) {
    if (f == ie1g) return {static_cast<uint8_t>((x * 7 + y * 3) % 5 < 2)};
    std::vector<uint8_t> v(PixelBytes(f));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(x * 31 + y * 17 + i * 7 + 1);
    if (f == ie32f) {
        float fl = static_cast<float>(x * 100 + y) + 0.25f;
        std::memcpy(v.data(), &fl, 4);
    }
    return v;
}

inline void FillPattern(TIEBitmap& b) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) SetPixel(b, x, y, Pattern(b.PixelFormat(), x, y));
}

// Compares pixels, ignoring the fourth byte of ie32RGBX (it carries nothing).
inline bool SamePixel(TIEPixelFormat f, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (f == ie32RGBX) return a.size() == 4 && b.size() == 4 && std::equal(a.begin(), a.begin() + 3, b.begin());
    return a == b;
}

constexpr TIEPixelFormat kAllFormats[] = {ie1g,  ie8p,    ie8g,     ie16gray, ie24RGB, ie32f,
                                          ieCMYK, ieRGB48, ieCIELab, ie32RGBX};
// The formats a view's platform bitmap holds.
constexpr TIEPixelFormat kViewFormats[] = {ie1g, ie8p, ie8g, ie24RGB, ie32RGBX};

}  // namespace viewtest
