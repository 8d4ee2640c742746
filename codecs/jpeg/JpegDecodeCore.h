#pragma once
// The decode of one JPEG datastream into a bitmap, over libjpeg: what the
// file reader, a TIFF page's JPEG strips and tiles and its old-style JPEG
// pages share. It fills no record: what it found is in the header it read,
// what it delivered is in the load result it gives back.
#include <cstdint>
#include <functional>
#include <memory>

#include <cstdio>
#include <jpeglib.h>

#include "imageio/TLoadResult.h"

class TStream;
class TIEBitmap;
struct TProgressRec;
struct TIOJpegSourceTables;

struct TJpegDecodeRequest {
    // An abbreviated datastream holding only tables (a TIFF's JPEGTables), or null.
    TStream* tables = nullptr;
    // Gray and CMYK data in their own pixel formats; else every image is ie24RGB.
    bool nativePixelFormat = false;
    // Three-component data in stored order, without YCbCr conversion or swapping.
    bool keepStoredComponents = false;
    // CMYK samples are ink values (0 = no ink): inverted as they are stored.
    bool invertCmyk = false;
    // Rows to decode; -1: every row of the image.
    int maxLines = -1;
    // Keep the APPn and COM markers for the caller (Header().marker_list).
    bool saveMarkers = false;
    J_DCT_METHOD dctMethod = JDCT_ISLOW;
    // Receives the datastream's quantisation tables and sampling factors, or null.
    TIOJpegSourceTables* sourceTables = nullptr;
    // Stop at the first damage; the cap on the decoded bytes.
    TLoadOptions load;
};

// Converts width pixels of a decoded row in srcLayout (an IEColorConvert
// layout) into a B, G, R bitmap row through a colour profile.
using TJpegRowConvert = std::function<void(const uint8_t* src, int srcLayout, uint8_t* dst, int width)>;

class TJpegDecodeCore {
public:
    TJpegDecodeCore(TStream& source, const TJpegDecodeRequest& request, TProgressRec& progress);
    ~TJpegDecodeCore();
    TJpegDecodeCore(const TJpegDecodeCore&) = delete;
    TJpegDecodeCore& operator=(const TJpegDecodeCore&) = delete;

    // Finds the start marker (within the next 150 bytes), reads the tables
    // stream, then the header. Anything but loaded: there is nothing to
    // decode. An error in the tables stream is raised (EIEJpegException).
    TLoadResult OpenHeader();
    // The header OpenHeader read (sizes, colour space, density, markers).
    const jpeg_decompress_struct& Header() const;
    // Where the datastream starts in the source.
    int64_t Start() const;

    // Before Decode: the output is 1/denominator of the image on each axis.
    void SetScale(int denominator);
    // Before Decode: RGB rows, and CMYK rows bound for RGB, go through this.
    void SetRowConvert(TJpegRowConvert convert);

    // Weighs the image against the cap and the data, allocates the bitmap,
    // decodes the rows, finishes. Rows not decoded are cleared.
    TLoadResult Decode(TIEBitmap& bitmap);

    // The output size once known (else 0), for a caller that reports it even
    // when the decode was refused.
    int OutputWidth() const;
    int OutputHeight() const;
    // The library's warnings, and the code of its last message.
    int Warnings() const;
    int LastMessage() const;
    // Where the library stopped reading (right after the end marker) after
    // a decode that finished; -1 when the data had no end marker.
    int64_t EndPosition() const;

private:
    struct TState;
    std::unique_ptr<TState> s_;
};

// What the stored components are (the library's name for them) and how many.
struct TJpegStreamLayout {
    J_COLOR_SPACE space = JCS_UNKNOWN;
    int components = 0;
};

// The whole decode in one call: header, rows, finish.
TLoadResult DecodeJpegStream(TStream& source, const TJpegDecodeRequest& request, TIEBitmap& bitmap,
                             TProgressRec& progress, TJpegStreamLayout* layout = nullptr);
