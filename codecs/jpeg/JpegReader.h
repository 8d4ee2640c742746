#pragma once
// JPEG decoding over libjpeg: the reader the load front and the TIFF reader
// call, and the stream walks they share.
#include <cstdint>

#include "codecs/jpeg/EIEJpegException.h"
#include "codecs/jpeg/JpegIccChunks.h"
#include "codecs/jpeg/JpegStreamManagers.h"
#include "imageio/TProgressRec.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// Decodes one datastream from source into bitmap and fills the record.
// tables: an abbreviated datastream holding only tables (or null). maxLines
// -1 decodes every row. Failure is reported through progress's abort flag;
// only an error in the tables stream is raised (EIEJpegException). When the
// data ended before the image was complete, the rows are still delivered
// and params.loadDamaged is set. Returns the number of rows decoded.
int ReadJpeg(TStream& source, TStream* tables, TIEBitmap& bitmap, bool nativePixelFormat, int maxLines,
             bool readIccProfile, bool applyIccProfile, bool invertCmyk, bool readMetadata, bool keepStoredComponents,
             bool parametersOnly, TProgressRec& progress, TIOParamsVals& params);

// Turns a bitmap upright for an EXIF orientation value (1..8; others leave it).
void OrientBitmap(TIEBitmap& bitmap, int orientation);
