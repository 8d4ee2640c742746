#pragma once
// Decodes a TIFF page's strips or tiles into a bitmap: each block's bytes
// through its codec, the predictor undone, every row through the row
// converter. JPEG-compressed blocks go through the JPEG reader of the codec
// table.
#include <cstdint>

#include "codecs/tiff/StripResult.h"
#include "codecs/tiff/TIFFImageValues.h"
#include "codecs/tiff/LzwRoutines.h"
#include "imageio/TProgressRec.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;
class TTIFFRowConverter;
class TIESampleFrame;

struct TTIFFPixelSource {
    TStream* stream = nullptr;
    int64_t base = 0;  // stream position every offset counts from
    const TTIFFImageValues* values = nullptr;
    TTIFFLZWDecompressFunc lzw = nullptr;  // for Compression 5
    // End at the first block that is not whole: no later block is read,
    // decoded or given memory. The result is then damaged.
    bool stopOnDamage = false;
};

// bitmap is allocated to values.width x values.height in the converter's
// pixel format; mask (ie8g, same size) or null. Gives the rows decoded and
// whole when every strip or tile gave all its rows from valid data, damaged
// when some data was missing, cut short or bad (the rows decoded stay),
// unusable when the layout cannot be decoded at all. Honours the abort flag
// and reports progress.
TStripResult ReadTIFFPixels(const TTIFFPixelSource& source, TTIFFRowConverter& converter, TIEBitmap& bitmap,
                            TIEBitmap* mask, TProgressRec& progress, TIOParamsVals& params);

// The same loops into a sample frame allocated to the page's size and
// layout (its planes as the page's): rows as stored, predictor undone,
// multi-byte samples little-endian. Same result as above; JPEG data is unusable.
TStripResult ReadTIFFSamples(const TTIFFPixelSource& source, TIESampleFrame& frame, TProgressRec& progress,
                             TIOParamsVals& params);

// Old-style JPEG (Compression 6, or JPEGInterchangeFormat without a newer
// compression): allocates the bitmap itself. Same result as above.
TStripResult ReadTIFFOldJpeg(const TTIFFPixelSource& source, TIEBitmap& bitmap, TProgressRec& progress,
                             TIOParamsVals& params);
