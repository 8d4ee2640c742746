#pragma once
// Row conversions between the pixel formats and ie24RGB (bytes B, G, R).
#include <cstdint>

#include "imaging/IETypes.h"

namespace quillet::detail {

struct TGrayWeights {
    int red = 21, green = 71, blue = 8;
};
// The weights of the process-wide settings.
TGrayWeights CurrentGrayWeights();

inline uint8_t GrayOf(const TGrayWeights& w, uint8_t r, uint8_t g, uint8_t b) {
    const int v = (r * w.red + g * w.green + b * w.blue) / 100;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Extra input of a row conversion to ie24RGB.
struct TToRGBContext {
    const uint8_t* palette = nullptr;  // ie8p: 3 bytes per entry
    int paletteLength = 0;
    double grayLow = 0, grayHigh = 0;  // ie8g: display range when high != low
};

// width pixels of format `from` to ie24RGB. Every format but ieNone.
void RowToRGB24(TIEPixelFormat from, const uint8_t* in, uint8_t* out, int width, const TToRGBContext& ctx);
// ie24RGB to ie8g, ie16gray, ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGBX or
// ie24RGB; false for the formats that need the whole image (ie1g, ie8p).
bool RowFromRGB24(TIEPixelFormat to, const uint8_t* in, uint8_t* out, int width, const TGrayWeights& w);

// A conversion that needs no ie24RGB step; false when the pair has none.
bool RowDirect(TIEPixelFormat from, TIEPixelFormat to, const uint8_t* in, uint8_t* out, int width);
bool HasDirect(TIEPixelFormat from, TIEPixelFormat to);

void CIELabToRGB(const uint8_t lab[3], uint8_t& r, uint8_t& g, uint8_t& b);

// Dithering of gray levels (one value per pixel) into one ie1g row.
// Ordered: 8x8 threshold matrix, bit set when the entry is below gray shr 2.
void DitherOrderedRow(const uint8_t* gray, uint8_t* out, int width, int y);
// The entry of the ordered matrix for (x mod 8, y mod 8), 0..62.
int OrderedThreshold(int x, int y);

}  // namespace quillet::detail
