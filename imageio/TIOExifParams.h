#pragma once
// The EXIF group of the parameter record: the fields of TIO_EXIF_FIELDS, the
// tags present, the thumbnail, the orientation and the exact resolution.
// Cleared, copied and carried as one value (its raw sub-directory entries
// live with the record's raw tags).
#include <cstdint>
#include <vector>

#include "imageio/TIECopyPtr.h"
#include "imageio/TIOExifFields.h"
#include "imageio/TIORawTags.h"
#include "imaging/TIEBitmap.h"

struct TIOExifParams {
    bool hasExif = false;
    std::vector<int32_t> exifPresentTags;
    TIECopyPtr<TIEBitmap> exifThumbnail;
    int32_t exifOrientation = 0;  // written with tiffOrientation by SetOrientation
    double xResolution = 0;       // write through SetXResolution / SetDpiX
    double yResolution = 0;
    // The directory 0, EXIF, interoperability and GPS fields.
#define TIO_DECLARE_FIELD(type, name, absent, ...) type name = IEExifAbsent<type>(absent);
    TIO_EXIF_FIELDS(TIO_DECLARE_FIELD, TIO_DECLARE_FIELD)
#undef TIO_DECLARE_FIELD
    // The group's own entries of each directory exactly as stored (odd
    // fractions, text lengths), written in place of the fields above while
    // the record's ExifChanged() is false; the resolution has its own copy.
    TIORawTags exifFieldsAsRead;
};
