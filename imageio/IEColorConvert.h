#pragma once
// The colour conversion service: one routine that converts a row of pixels
// between layouts, through the record's colour profiles when colour
// management is on, else by fixed rules.
#include <cstdint>

#include "platform/colour/IEColorService.h"

class TIOParamsVals;
class TIEICC;

// Row layouts. The TIFF layouts (4 and up) are sources only, converted to
// R,G,B or B,G,R.
enum : int {
    ieclRGB = 0,          // R, G, B bytes
    ieclBGR = 1,          // B, G, R bytes (ie24RGB rows)
    ieclCMYKInverted = 2, // C, M, Y, K bytes, 255 = no ink (Adobe JPEG files)
    ieclCIELab = 4,       // L x 255 / 100, a and b signed bytes
    ieclRGB16LE = 6,      // R, G, B 16-bit little-endian words
    ieclRGB16BE = 7,      // R, G, B 16-bit big-endian words
    ieclYCbCr = 8,        // Y, Cb, Cr bytes
};

// Holds the transform a sequence of ConvertColorRow calls builds on first use,
// so a whole image uses one; released with the object.
class TIEColorRowCache {
public:
    TIEColorRowCache() = default;
    ~TIEColorRowCache();
    TIEColorRowCache(const TIEColorRowCache&) = delete;
    TIEColorRowCache& operator=(const TIEColorRowCache&) = delete;

    // A profile transform was built (and used) by a conversion.
    bool Created() const { return transform_ != nullptr; }
    void Release();

private:
    friend bool ConvertColorRow(const uint8_t*, int, uint8_t*, int, int, TIOParamsVals*, TIEColorRowCache*);
    TIECmsTransform transform_ = nullptr;
    TIECmsProfile source_ = nullptr;
    TIECmsProfile target_ = nullptr;
    int srcLayout_ = -1, dstLayout_ = -1;
    bool failed_ = false;  // building it failed once: use the fixed rules
};

// Converts width pixels of src (srcLayout) into dst (dstLayout). params, when
// given, supplies the profiles (used only while the global colour-management
// switch is on); cache keeps the transform between rows. 16-bit RGB rows keep
// their high bytes and then convert as R,G,B; CIELab and YCbCr rows convert
// by fixed formulas only. False for a layout pair the service does not know
// (dst left as it was).
bool ConvertColorRow(const uint8_t* src, int srcLayout, uint8_t* dst, int dstLayout, int width,
                     TIOParamsVals* params, TIEColorRowCache* cache = nullptr);

// The service's handle for a profile holder, opened on demand and kept in
// the holder; nullptr when the holder is empty or the bytes are no valid
// profile.
TIECmsProfile IEIccOpen(TIEICC& icc);
inline bool IEIccIsValid(TIEICC& icc) { return IEIccOpen(icc) != nullptr; }
