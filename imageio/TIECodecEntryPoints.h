#pragma once
// The codecs' binding to one another: the TIFF codec reaches the JPEG reader
// and writer for its JPEG pages and EXIF thumbnails through it, and each
// codec's row (imageio/TIECodecRow.h) reaches its own reader and writer
// through it, so that a test can stand in for them. Filled at start-up
// (IERegisterBuiltinCodecs, codecs/IEInitialize.h); until an entry is bound,
// loads and saves of its format fail cleanly (the abort flag is set, no file
// is written). The front itself knows only the rows.
#include <cstdint>
#include <memory>

#include "imageio/TIECodecOptions.h"
#include "imageio/TProgressRec.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

struct TIECodecEntryPoints {
    // Decodes one JPEG datastream; the result's rows are the rows decoded.
    using ReadJpegFunc = TLoadResult (*)(TStream& source, TIEBitmap& bitmap, const TJpegReadOptions& options,
                                         TProgressRec& progress, TIOParamsVals& params);
    // Writes one JPEG datastream at the stream's position.
    using WriteJpegFunc = void (*)(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
    // Brings the record's JPEG marker list up to date with its metadata
    // (resolution resource, IPTC, EXIF, XMP, annotations) before a JPEG save.
    using RefreshJpegMarkersFunc = void (*)(TIOParamsVals& params);
    // Reads one TIFF page; imageCount receives the number of pages.
    using ReadTIFFFunc = TLoadResult (*)(TIEBitmap& bitmap, TStream& stream, int& imageCount,
                                         const TTIFFReadOptions& options, TProgressRec& progress,
                                         TIOParamsVals& params);
    // Writes one TIFF image; returns the number of images in the file after writing.
    using WriteTIFFFunc = int (*)(TStream& stream, TIEBitmap* bitmap, const TTIFFWriteOptions& options,
                                  TProgressRec& progress, TIOParamsVals& params);

    ReadJpegFunc readJpeg = nullptr;
    WriteJpegFunc writeJpeg = nullptr;
    RefreshJpegMarkersFunc refreshJpegMarkers = nullptr;
    ReadTIFFFunc readTIFF = nullptr;
    WriteTIFFFunc writeTIFF = nullptr;
};

// The process-wide table (written at start-up, read by every load and save).
TIECodecEntryPoints& IECodecEntryPoints();
