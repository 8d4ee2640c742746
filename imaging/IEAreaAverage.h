#pragma once
// A smaller copy of a bitmap in which each pixel is the mean of the source
// pixels its area covers, edge pixels weighted by the part of them inside
// (the reduced-resolution images of a pyramid are made so).
class TIEBitmap;

// target becomes width x height pixels of source's pixel format, pixel
// (x, y) covering source columns [x * ratioX, (x + 1) * ratioX) and rows
// likewise, clipped to the source; the alpha channel is averaged alike. A
// palette image is averaged in its colours and each mean takes the nearest
// entry; a bilevel one takes the level nearer the mean. False (target
// untouched) for a format without samples to average (float, Lab), a ratio
// below 1 or an empty size.
bool IEAreaAverage(const TIEBitmap& source, double ratioX, double ratioY, int width, int height, TIEBitmap& target);
