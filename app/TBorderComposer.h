#pragma once
// The border of the tool: the loaded image of one view, copied into another
// view and enlarged by the border widths, the new area in the border colour.
#include <cstdint>

#include "imaging/IETypes.h"

class TImageView;
class TIESampleFrame;
class TIOParamsVals;

struct TBorderSettings {
    int top = 0;
    int left = 0;
    int right = 0;
    int bottom = 0;
    // One width (left) for all four edges.
    bool uniform = false;
    TColor color = clWhite;
};

// target receives source's image, background, resolution and parameters,
// bordered; its background is back at the button-face colour afterwards.
// The widths are for the edges as the image is shown: a file whose
// orientation tag says it is stored turned or mirrored gets each width on
// the stored edge shown there (TBorderEdges.h).
// The page is bordered in its own pixel format where that can hold the
// colour (TBorderFill.h); bilevelSubstituted, when given, says whether a
// bilevel page took black or white instead of the colour.
// False when the bordered canvas could not be had (target then holds the
// image without its full border and should not be saved over the original).
// With moveImage the first view gives its image to the second instead of
// a copy, and is left empty (for a caller that loads again before showing it).
bool ComposeBorder(TImageView& source, TImageView& target, const TBorderSettings& s,
                   bool* bilevelSubstituted = nullptr, bool moveImage = false);

// The same border for a TIFF page kept in its own samples (a load's sample
// frame) and its record, in place: the widths on the stored edges, the colour
// in the page's samples. False when the colour cannot be expressed there or
// the bordered frame would pass the cap (0: the process's).
bool ComposeFrameBorder(TIESampleFrame& frame, TIOParamsVals& params, const TBorderSettings& shown,
                        int64_t cap = 0);
