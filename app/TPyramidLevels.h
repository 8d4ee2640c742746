#pragma once
// The images of a TIFF beyond its plain pages: reduced-resolution copies
// (in the chain or hung off a page through its SubIFDs) and transparency
// masks. A reduced image is not bordered itself: it is made again from the
// bordered image it reduces, so that every level shows the same sheet.
#include <cstdint>
#include <vector>

#include "imageio/TIECodecRow.h"
#include "imaging/IETypes.h"

class TIEBitmap;
class TIESampleFrame;
class TImageView;
class TIOParamsVals;

struct TLevelPlan {
    TIETIFFLevel level;
    int from = -1;      // a reduced image: the plan entry of the image it reduces
    bool keep = false;  // some reduced image is made from this one once bordered
    int subIFDs = 0;    // a page: the images hung off it, which follow it
};

// How each image of the file comes back, in the file's order (each page,
// then its SubIFDs); false when some image could not be made again: SubIFDs
// within SubIFDs, a full-size image hung off a page, a reduced image with no
// larger one of its kind before it, or one larger than that.
bool PlanLevels(const std::vector<TIETIFFLevel>& levels, std::vector<TLevelPlan>& plan);

// target takes source's record (the reduced image `level` loaded: its
// compression, layout and tags) and, as its pixels, the area average of
// `full`, the bordered image of `fullLevel`, at the ratio of the two
// images' sizes in the file; its size is full's divided by that ratio,
// rounded up. The border colour widens its sample range as it did the full
// image's. source's image is dropped. False when no such image can be made
// of full's pixel format.
bool ComposeReducedLevel(TImageView& source, TImageView& target, const TIEBitmap& full,
                         const TIETIFFLevel& fullLevel, const TIETIFFLevel& level, TColor color);

// The same for an image in its own samples: frame and params are the reduced
// image as loaded; it takes what the border did to its full image's samples
// (a gray page made RGB, the sample range widened), then, as its samples,
// the area average of `full`. False when the two images' samples differ in
// kind or depth, or the result would pass the cap (0: the process's).
bool ComposeReducedFrameLevel(TIESampleFrame& frame, TIOParamsVals& params, const TIESampleFrame& full,
                              const TIETIFFLevel& fullLevel, const TIETIFFLevel& level, TColor color,
                              int64_t cap = 0);
