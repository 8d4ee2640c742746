#pragma once
// The resolution a JPEG file states in its JFIF header and Photoshop
// resource, as the record keeps it from the load (resolutionAsRead) and as
// the save writes it back: each block as read while the program has not
// changed the resolution, else the record's dots per inch in every block
// the file has.
#include <cstdint>

#include "imageio/TIOResolutionAsRead.h"

class TIOParamsVals;

// True when an APP0 payload is a JFIF header (the identifier "JFIF", a zero
// byte and the fields up to the thumbnail size: 14 bytes, as libjpeg asks);
// its density goes into out, state present.
bool ReadJfifHeader(const uint8_t* payload, int length, TIOJfifDensity& out);

// The JFIF header the writer makes.
struct TJfifHeaderChoice {
    // False: no JFIF header, whatever the colour space would have. A file
    // read without one gets none back (its EXIF block must follow SOI), but
    // for a changed resolution that no other block of the file could carry.
    bool write = true;
    uint8_t unit = 1;
    uint16_t x = 0;
    uint16_t y = 0;
};
TJfifHeaderChoice ChooseJfifHeader(const TIOParamsVals& params);

// Whether the marker refresh writes dpiX and dpiY into the Photoshop
// resolution resource: not while it still holds the file's own values.
bool RefreshesResolutionResource(const TIOParamsVals& params);
