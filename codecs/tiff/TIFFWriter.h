#pragma once
// Writing one TIFF image: a new little-endian file, a page added to one
// (append), or, without a bitmap, a classic structure holding only the
// description tags (what an EXIF block is made of). A new file is BigTIFF
// when the record says the page was read from one (tiffBigTiff) or when the
// page might pass what 32-bit offsets reach; an appended page takes the
// file's layout. Bound to the front's codec table at start-up.
#include "imageio/TIECodecOptions.h"
#include "imageio/TProgressRec.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;
class TIESampleFrame;

// Writes at the stream's position, which becomes the header's (every offset
// counts from it). The record is reconciled with the bitmap first and then
// describes the image written. Gives the number of images in the file after
// writing: 1 for a new file, 0 when append mode finds no little-endian TIFF
// or a classic file that might not reach the whole page.
// Failure sets the progress record's abort flag; a new file then keeps its
// zero header, so nothing reads it as a TIFF.
int WriteTIFF(TStream& stream, TIEBitmap* bitmap, const TTIFFWriteOptions& options, TProgressRec& progress,
              TIOParamsVals& params);

// The same for a page kept in its own samples: written as the frame holds
// them, in the record's photometric, extra samples, compression (lossless
// only), predictor, planes and tiling.
int WriteTIFFFrame(TStream& stream, const TIESampleFrame& frame, const TTIFFWriteOptions& options,
                   TProgressRec& progress, TIOParamsVals& params);
