#pragma once
// Turning a bitmap upright for an EXIF orientation value, shared by the JPEG
// reader and the EXIF block code.
class TIEBitmap;

// Turns a bitmap upright for an EXIF orientation value (1..8; others leave it).
void OrientBitmap(TIEBitmap& bitmap, int orientation);
// The orientation value whose transform undoes that of orientation.
constexpr int InverseOrientation(int orientation) {
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}
