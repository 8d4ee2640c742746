#pragma once
// Reads one page of a TIFF stream into a bitmap and fills the parameter
// record: the page's fields, its metadata blocks and the EXIF group. Bound
// to the front's codec table at start-up (TIECodecEntryPoints::readTIFF).
//
// Failure is the progress record's abort flag, never an exception. A page
// whose data ends early or holds bad codes keeps the rows decoded and sets
// params.loadNotes.loadDamaged, so that nobody writes it back.
#include "imageio/TIECodecOptions.h"
#include "imageio/TProgressRec.h"

class TIEBitmap;
class TIOParamsVals;
class TStream;

void ReadTIFF(TIEBitmap& bitmap, TStream& stream, int& imageCount, const TTIFFReadOptions& options,
              TProgressRec& progress, TIOParamsVals& params);
