#pragma once
// The options of the built-in codecs' entry points, with the values of a
// whole-file load as defaults: a caller names only what it changes.
#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/TLoadResult.h"

class TStream;
class TIEBitmap;
struct TIETIFFHeader;
struct TIOJpegSourceTables;

struct TJpegReadOptions {
    // An abbreviated datastream holding only tables (a TIFF's JPEGTables), or null.
    TStream* tables = nullptr;
    // Keep grayscale and CMYK data in their own pixel formats.
    bool nativePixelFormat = false;
    // Rows to decode; -1: every row of the image.
    int maxLines = -1;
    // Collect the ICC_PROFILE chunks before decoding.
    bool readIccProfile = true;
    // Allow colour management of the decoded rows.
    bool applyIccProfile = true;
    // CMYK samples are ink values (0 = no ink) and are inverted before conversion.
    bool invertCmyk = false;
    // Run the metadata readers on the saved markers.
    bool readMetadata = true;
    // Deliver three-component data in stored order, without YCbCr conversion or swapping.
    bool keepStoredComponents = false;
    // Read the header and fill the record; decode no pixels.
    bool parametersOnly = false;
    // Receives the datastream's quantisation tables and sampling factors, or null.
    TIOJpegSourceTables* sourceTables = nullptr;
    // Stop at the first damage, and the cap on the decoded bytes (page and
    // pageOffsets mean nothing to a JPEG).
    TLoadOptions load;
};

struct TTIFFReadOptions {
    // A header already read by the caller, or null to read it from the stream.
    const TIETIFFHeader* header = nullptr;
    // The EXIF directory's offsets count from the main directory's base (else
    // from the stream's start); without one, EXIF values come from the main directory.
    bool exifKeepsBase = false;
    // Reading an EXIF thumbnail: at most 400 pixels a side, the bitmap cleared first.
    bool thumbnailMode = false;
    // Never build an alpha mask.
    bool ignoreAlpha = false;
    // The TIFF starts at the stream's position and every offset counts from it.
    bool relativeToPosition = true;
    // Receives an ie8g alpha mask the reader creates (or stays empty); null: none wanted.
    std::unique_ptr<TIEBitmap>* mask = nullptr;
    // Read the directory and fill the record; decode no pixels.
    bool parametersOnly = false;
    // What the load is asked: stop at damage, its size cap, the page, and
    // the directory offsets of a chain the caller walked once (the page is
    // then read at its offset and the chain is not walked again).
    TLoadOptions load;
};

// Where a TIFF's chain of directories ends, carried from one appended page
// to the next, so that no append walks the chain again.
struct TTIFFChainEnd {
    int64_t linkAt = 0;  // position of the last directory's next offset, which is 0; 0: not known
    int pages = 0;       // directories in the chain
};

struct TTIFFWriteOptions {
    // Add the image as a new page of the file in the stream instead of writing a new file.
    bool append = false;
    // With append: the chain's end when known, updated after the page is
    // added (left unknown when the page went inside the chain); null: walk.
    TTIFFChainEnd* chainEnd = nullptr;
};
