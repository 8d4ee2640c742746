#pragma once
// The border colour in the pixel format a page is kept in. A page is
// bordered in its own format where that format can hold the colour, so its
// samples come back exact; where it cannot, the page is widened first to the
// format that holds both losslessly.
#include "imaging/IETypes.h"

class TIEBitmap;

struct TBorderFill {
    // The canvas fill value for the bitmap's (possibly widened) format.
    TColor value = clWhite;
    // A bilevel page took black or white instead of the colour asked for.
    bool bilevelSubstituted = false;
};

// Widens the bitmap where needed (a coloured border on a gray or palette
// page: ie8g and ie8p to ie24RGB, ie16gray to ieRGB48) and gives the fill
// value: on a bilevel page black when the colour's luminance is below half,
// else white; 16-bit gray levels as the 8-bit level x 257.
TBorderFill PrepareBorderFill(TIEBitmap& bitmap, TColor color);
