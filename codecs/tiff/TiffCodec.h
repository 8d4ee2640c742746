#pragma once
// The TIFF codec as the rest of the program sees it: its row (registered at
// start-up, its Describe walking a file's chain of directories), the hooks
// a run's lossless border of JPEG pages uses, and the entries a border moves.
// Nothing above the codecs includes another TIFF header.
#include <cstdint>

#include "codecs/tiff/TIFFJpegBlockHooks.h"
#include "imaging/IETypes.h"

class TIOParamsVals;
class TIESampleFrame;
class TStream;
struct TTIFFChainEnd;

// Whether a pixel format holds a TIFF page's samples exactly, as the record
// of its load describes them and the bitmap holds them: 8 bits or fewer with
// at most one 8-bit alpha; 16 bits only as one gray sample or three RGB
// samples; unsigned samples only.
bool TIFFPageHeldExactly(const TIOParamsVals& params, TIEPixelFormat format, bool hasAlpha);

// Registers the TIFF row with the front (start-up).
void RegisterTiffCodecRow();

// XPosition and YPosition of a page that got `left` columns and `top` rows
// in front of it, moved back so that the old pixels keep their place on the sheet.
void ShiftTIFFPagePosition(TIOParamsVals& params, int32_t left, int32_t top);
// The page's sample range, widened to take in the samples of a border of `color`.
void WidenTIFFSampleRange(TIOParamsVals& params, TColor color);
// A page a load put in a sample frame (TLoadOptions::samples), enlarged by
// the widths with the border in `color` expressed in its samples; a gray
// page that the colour needs becomes RGB of the same samples first. The
// record follows: photometric and samples, the page's position, its
// georeferencing and its sample range. False when the colour cannot be
// expressed or the enlarged frame would pass the cap (0: the process's).
bool BorderTIFFFrame(TIESampleFrame& frame, TIOParamsVals& params, int32_t left, int32_t top, int32_t right,
                     int32_t bottom, TColor color, int64_t cap = 0);
// Writes such a page, as a new file at the stream's position or appended to
// the TIFF there (chainEnd as TTIFFWriteOptions has it), in the record's
// layout, compression and predictor. False when it could not be written.
bool SaveTIFFFrame(TStream& out, const TIESampleFrame& frame, TIOParamsVals& params, bool append,
                   TTIFFChainEnd* chainEnd = nullptr);

// GeoTIFF georeferencing moved so that every old pixel keeps its place on the map.
void ShiftGeoTIFFRaster(TIOParamsVals& params, int32_t left, int32_t top);
