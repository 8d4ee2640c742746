#pragma once
// Resizing a bitmap's image to a new size (the resolution equalisation of loads).
#include <cstdint>

#include "imaging/TIEGlobalSettings.h"

class TIEBitmap;

namespace quillet::detail {

// Nearest-pixel resize; keeps the pixel format, the palette and the colour
// profile; an alpha channel is resized with the image.
void IEResizePlain(TIEBitmap& bitmap, int newWidth, int newHeight);
// Filtered resampling of an ie24RGB image (other formats fall back to the
// plain resize). rfNone and rfNearest resize plainly; every other filter is
// applied as a triangle (bilinear, area-averaging when shrinking) filter.
void IEResampleFiltered(TIEBitmap& bitmap, int newWidth, int newHeight, TResampleFilter filter);

}  // namespace quillet::detail
