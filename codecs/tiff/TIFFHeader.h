#pragma once
// The TIFF file header: byte order, classic or BigTIFF layout, and where the
// chain of image directories starts.
#include <cstdint>

#include "imageio/TIFFTags.h"

class TStream;

// A classic header already parsed by the caller (an EXIF block, say).
struct TIETIFFHeader {
    uint16_t byteOrder = 0;  // a TTIFFByteOrder mark, as read from the file
    uint16_t version = IENum(TTIFFVersion::classic);
    uint32_t firstIFD = 0;   // the file's four bytes taken as a little-endian word
};

struct TIETIFFHeaderInfo {
    bool littleEndian = true;
    bool bigTiff = false;
    int inlineSize = 4;  // bytes of an entry's value field
    uint64_t firstIFD = 0;
};

// Reads the header at the stream's position, which is the base of all
// offsets. False when the byte order mark is unknown, a BigTIFF header has an
// offset size other than 8 or a reserved field other than 0, the header is cut
// short, or the first directory lies at 0 (unless preparsed) or at or beyond
// the end of the stream. Any version other than 43 is read as classic TIFF.
bool ReadTIFFHeader(TStream& stream, const TIETIFFHeader* preparsed, TIETIFFHeaderInfo& out);
