#pragma once
// Turns one decoded row of a TIFF page (the samples as stored, after the
// codec and the predictor) into a row of the bitmap's pixel format and, where
// the page has alpha, a row of the alpha mask.
//
// Rows arrive in normal bit order: the pixel loop has already reversed the
// bytes of FillOrder 2 data. Rows of the fax compressions (2, 3, 4) are 1-bit
// rows in which the decoder wrote white as 1; every other row holds the
// samples as stored. The converter reads no more than SourceRowBytes(width)
// bytes of a row and writes no more than width pixels of the target row and
// width bytes of the alpha row.
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/tiff/TIFFImageValues.h"
#include "imaging/IETypes.h"

class TIOParamsVals;

// The pixel format a page loads into. With native off every page but a
// bilevel one loads as ie24RGB. Changes values.photometric where the file
// must be read another way (a 1-bit RGB page is BlackIsZero). With native on,
// an 8-bit CIELab page keeps its bytes as ieCIELab.
TIEPixelFormat ChooseTIFFPixelFormat(TTIFFImageValues& values, bool nativePixelFormat);

class TTIFFRowConverter {
public:
    // params supplies the colour profiles to the colour conversion service
    // (may be null); alpha rows are produced only when withAlpha is set.
    TTIFFRowConverter(const TTIFFImageValues& values, TIEPixelFormat target, bool withAlpha, TIOParamsVals* params);
    ~TTIFFRowConverter();
    TTIFFRowConverter(const TTIFFRowConverter&) = delete;
    TTIFFRowConverter& operator=(const TTIFFRowConverter&) = delete;

    // False when no conversion fills the target's rows for this page: the
    // load must fail rather than leave rows as allocated.
    bool Supported() const;
    // Bytes of one decoded row of width pixels: every sample for chunky
    // data, one sample for a plane of separate-plane data.
    int64_t SourceRowBytes(int64_t width) const;
    // Converts width pixels of a chunky row. src holds SourceRowBytes(width)
    // bytes and may be changed (bit order, spreading). alpha is null when no
    // mask is built.
    void ConvertRow(uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alpha);
    // The same for separate planes: planes[p] holds plane p's row.
    void ConvertPlanes(uint8_t* const* planes, int64_t width, uint8_t* dst, uint8_t* alpha);
    // The colour conversion service built a transform from the record's
    // profile (so the profile counts as applied).
    bool UsedColorProfile() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
