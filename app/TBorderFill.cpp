#include "app/TBorderFill.h"

#include "imaging/TIEBitmap.h"

namespace {

bool IsGray(TColor c) {
    const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return r == g && g == b;
}

}  // namespace

TBorderFill PrepareBorderFill(TIEBitmap& bitmap, TColor color) {
    color = IEResolveColor(color);
    const uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    TBorderFill fill;
    fill.value = color;
    switch (bitmap.PixelFormat()) {
        case ie1g: {
            // The writer's own rule for two colours: the darker is black.
            const bool black = 21 * r + 71 * g + 8 * b < 100 * 255 / 2;
            fill.value = black ? 0 : 1;
            fill.bilevelSubstituted = color != clBlack && color != clWhite;
            break;
        }
        case ie8g:
            // The 8-bit fill takes the value's low byte: right for a gray only.
            if (!IsGray(color)) bitmap.SetPixelFormat(ie24RGB);
            break;
        case ie8p:
            // The saved page gets a palette of the colours it really has.
            bitmap.SetPixelFormat(ie24RGB);
            break;
        case ie16gray:
            if (IsGray(color)) {
                fill.value = r * 257;
            } else {
                bitmap.SetPixelFormat(ieRGB48);
            }
            break;
        default: break;
    }
    return fill;
}
