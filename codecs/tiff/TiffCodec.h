#pragma once
// The TIFF codec as the rest of the program sees it: its row (registered at
// start-up, its Describe walking a file's chain of directories), the hooks
// a run's lossless border of JPEG pages uses, and the entries a border moves.
// Nothing above the codecs includes another TIFF header.
#include <cstdint>

#include "codecs/tiff/TIFFJpegBlockHooks.h"
#include "imaging/IETypes.h"

class TIOParamsVals;

// Registers the TIFF row with the front (start-up).
void RegisterTiffCodecRow();

// XPosition and YPosition of a page that got `left` columns and `top` rows
// in front of it, moved back so that the old pixels keep their place on the sheet.
void ShiftTIFFPagePosition(TIOParamsVals& params, int32_t left, int32_t top);
// The page's sample range, widened to take in the samples of a border of `color`.
void WidenTIFFSampleRange(TIOParamsVals& params, TColor color);
// GeoTIFF georeferencing moved so that every old pixel keeps its place on the map.
void ShiftGeoTIFFRaster(TIOParamsVals& params, int32_t left, int32_t top);
