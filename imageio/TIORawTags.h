#pragma once
// Directory entries that no reader or writer here interprets (GeoTIFF keys,
// scanner and private tags, the lens and serial data of newer EXIF
// versions), carried in the record from load to save so that a rewrite
// loses nothing descriptive. Each value is stored little-endian by its type,
// whatever the byte order of the file it came from, so that it can be
// written into any directory as it is.
#include <cstdint>
#include <vector>

#include "imageio/TIOExifFields.h"

struct TIORawTag {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    // count elements, each little-endian (a fraction: numerator, then denominator).
    std::vector<uint8_t> data;
    bool operator==(const TIORawTag&) const = default;
};

using TIORawTagList = std::vector<TIORawTag>;

// One list per directory of a TIFF structure.
struct TIORawTags {
    TIORawTagList ifd0;  // the image directory (or the first directory of an EXIF block)
    TIORawTagList exif;
    TIORawTagList interop;
    TIORawTagList gps;

    TIORawTagList& Of(TIOExifDirectory d) {
        switch (d) {
            case TIOExifDirectory::exif: return exif;
            case TIOExifDirectory::interop: return interop;
            case TIOExifDirectory::gps: return gps;
            default: return ifd0;
        }
    }
    const TIORawTagList& Of(TIOExifDirectory d) const { return const_cast<TIORawTags*>(this)->Of(d); }
    // The EXIF sub-directories' lists, which belong to the EXIF group.
    void ClearSubDirectories() {
        exif.clear();
        interop.clear();
        gps.clear();
    }
    bool operator==(const TIORawTags&) const = default;
};
