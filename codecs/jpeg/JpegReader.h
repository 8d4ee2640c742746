#pragma once
// JPEG decoding over libjpeg: the reader the load front and the TIFF reader
// call, and the stream walks they share.
#include <cstdint>

#include "codecs/jpeg/EIEJpegException.h"
#include "codecs/jpeg/JpegIccChunks.h"
#include "imaging/IEOrientBitmap.h"
#include "imageio/TIECodecOptions.h"
#include "imageio/TLoadResult.h"
#include "imageio/TProgressRec.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// Decodes one datastream from source into bitmap and fills the record; the
// options' defaults are those of a whole-file load. Only an error in the
// tables stream is raised (EIEJpegException). When the data is damaged (it
// ends early, libjpeg reports corrupt entropy data, or a progressive file
// lacks scans), the rows are still delivered and the load is damaged; with
// options.load.stopOnDamage the decode ends there instead. The result's rows
// are the rows decoded.
TLoadResult ReadJpeg(TStream& source, TIEBitmap& bitmap, const TJpegReadOptions& options, TProgressRec& progress,
                     TIOParamsVals& params);

// Looks for FF D8 FF at the stream's position (search off) or at any of the
// next 150 positions (search on). Returns the absolute position of the
// first match (search on) or 0 (search off), -1 when none matches. The
// stream position is restored.
int64_t FindJpegStart(TStream& stream, bool search);

// Length of the JPEG datastream starting at the stream's position, up to and
// including its EOI marker (or up to the end of the stream). The position is
// restored.
int64_t MeasureJpegStream(TStream& stream);

