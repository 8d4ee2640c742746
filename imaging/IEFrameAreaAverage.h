#pragma once
// The area average of an image in its own samples (IEAreaAverage.h for a
// bitmap): the reduced-resolution images of a pyramid whose pages no pixel
// format holds are made so.
#include "imaging/TIESampleFrame.h"

// target becomes layout's size and planes, each sample (x, y) the mean of
// source's over columns [x * ratioX, (x + 1) * ratioX) and rows likewise,
// clipped to the source, edge pixels weighted by the part inside. Integers
// are rounded to the nearest and kept in range; a NaN among the samples
// gives NaN. False (target untouched) when layout's samples, bits or kind
// differ from source's, for 16 and 24-bit floating point, a ratio below 1,
// an empty size or one past the cap (0: the process's).
bool IEAreaAverageFrame(const TIESampleFrame& source, double ratioX, double ratioY, const TIESampleLayout& layout,
                        TIESampleFrame& target, int64_t cap = 0);
