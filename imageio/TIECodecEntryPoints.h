#pragma once
// The codec calls the load and save front makes for its built-in JPEG and
// TIFF formats. The codecs sit above the front and register their functions
// here at start-up (IERegisterBuiltinCodecs, codecs/IEInitialize.h); until one
// is registered, loads and saves of its format fail cleanly (the abort flag is
// set, no file is written) and its content tests answer no.
#include <cstdint>
#include <memory>

#include "imageio/LzwRoutines.h"
#include "imageio/TIECodecOptions.h"
#include "imageio/TProgressRec.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

struct TIECodecEntryPoints {
    // Decodes one JPEG datastream; returns the number of rows decoded.
    using ReadJpegFunc = int (*)(TStream& source, TIEBitmap& bitmap, const TJpegReadOptions& options,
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

    // Content tests of TIFF-structured data (each restores the position):
    // a TIFF image, a camera-raw file in TIFF clothing, an HD Photo.
    using ContentTestFunc = bool (*)(TStream& stream);
    ContentTestFunc isTIFFStream = nullptr;
    ContentTestFunc isTIFFRawStream = nullptr;
    ContentTestFunc isHDPhotoStream = nullptr;

    // The TIFF LZW routines every record takes at reset.
    TTIFFLZWDecompressFunc tiffLzwDecompress = nullptr;
    TTIFFLZWCompressFunc tiffLzwCompress = nullptr;
};

// The process-wide table (written at start-up, read by every load and save).
TIECodecEntryPoints& IECodecEntryPoints();
