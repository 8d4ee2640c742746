#pragma once
// Reads one page of a TIFF stream into a bitmap and fills the parameter
// record: the page's fields, its metadata blocks and the EXIF group. Bound
// to the front's codec table at start-up (TIECodecEntryPoints::readTIFF).
//
// The outcome is the result, never an exception nor the progress record's
// abort flag: a page whose data ends early or holds bad codes keeps the rows
// decoded and is damaged, so that nobody writes it back; a valid page in a
// compression or sample layout the reader does not take is unsupported, with
// the reason naming it.
#include "imageio/TIECodecOptions.h"
#include "imageio/TProgressRec.h"

class TIEBitmap;
class TIOParamsVals;
class TStream;

TLoadResult ReadTIFF(TIEBitmap& bitmap, TStream& stream, int& imageCount, const TTIFFReadOptions& options,
                     TProgressRec& progress, TIOParamsVals& params);
