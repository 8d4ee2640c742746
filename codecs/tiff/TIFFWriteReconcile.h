#pragma once
// Before a TIFF write: the record's layout (bits, samples, photometric,
// compression) made to agree with the bitmap it is written with, the result
// stored back into the record so that it describes the file written, and the
// write's context derived from it.
#include "codecs/tiff/TIFFWriterContext.h"

// Fills ctx (whose record is changed) for writing `bitmap`. A conversion the
// layout needs goes to a copy; the caller's bitmap is never changed. False
// when no working bitmap could be made (a failed allocation).
bool ReconcileTIFFWrite(TIEBitmap& bitmap, TTIFFWriterContext& ctx);

// The same for a page kept in its own samples, written as they are. False
// when its compression cannot carry them exactly (JPEG, fax).
bool ReconcileTIFFFrameWrite(const TIESampleFrame& frame, TTIFFWriterContext& ctx);
