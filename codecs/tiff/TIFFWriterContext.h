#pragma once
// What one TIFF write decided before any byte of image data goes out: the
// record reconciled with the bitmap, and the layout that follows from it.
// Made by the reconciliation, read by the row conversion, the strip loop and
// the tag writer; lives for one WriteTIFF call.
#include <cstdint>
#include <memory>

#include "codecs/tiff/LzwRoutines.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEQuantizer.h"

// The photometric a write produces, in its own coding (the file's value
// differs for CIELab: 8).
enum TTIFFWritePhotometric : uint8_t {
    twpWhiteIsZero = 0,  // fax data
    twpGray = 1,
    twpRGB = 2,
    twpPalette = 3,
    twpCMYK = 5,
    twpYCbCr = 6,
    twpCIELab = 7,
};

struct TTIFFWriterContext {
    explicit TTIFFWriterContext(TIOParamsVals& record) : params(record) {}

    TIOParamsVals& params;
    // The bitmap the rows come from: the caller's, or `owned` when the
    // reconciliation had to convert it.
    TIEBitmap* bitmap = nullptr;
    std::unique_ptr<TIEBitmap> owned;

    uint16_t compression = 1;  // Compression written
    int fillOrder = 1;
    TTIFFWritePhotometric photometric = twpRGB;
    int predictor = 1;
    bool twoDimensional = false;  // Group 3
    int bits = 8;                 // bits per colour sample written
    bool alpha = false;           // an extra alpha sample follows the colour samples
    uint16_t extraSample = 2;     // its ExtraSamples value
    // Gray samples are written inverted because the page was WhiteIsZero.
    bool invertGray = false;
    TTIFFLZWCompressFunc lzwCompress = nullptr;
    int jpegQuality = 80;
    TIOJPEGColorSpace jpegColorSpace = jcYCbCr;
    // The page's own tables and sampling, when the record asks to keep them
    // and they suit the colour space written; else null.
    const TIOJpegSourceTables* jpegTables = nullptr;
    // YCbCrSubsampling of YCbCr data, as the JPEG data is sampled.
    uint16_t yCbCrSampling[2] = {2, 2};
    // The palette and colour-to-index mapping of a palette image.
    std::unique_ptr<TIEQuantizer> quantizer;
    // BigTIFF layout: 64-bit offsets, so the data may pass 4 GiB.
    bool bigTiff = false;

    bool Fax() const { return compression >= 2 && compression <= 4; }
    bool Bilevel() const { return bitmap && bitmap->PixelFormat() == ie1g; }
    // Colour samples per pixel, without the alpha sample.
    int ColorSamples() const {
        if (Bilevel() || photometric == twpGray || photometric == twpPalette || photometric == twpWhiteIsZero) return 1;
        return photometric == twpCMYK ? 4 : 3;
    }
    int SamplesWritten() const { return ColorSamples() + (alpha ? 1 : 0); }
    int BitsWritten() const { return Bilevel() ? 1 : bits; }
    // PlanarConfiguration written: the page's own, except for fax and JPEG
    // data, which is chunky.
    int Planar() const {
        const bool chunkyOnly = Fax() || compression == 6 || compression == 7;
        return params.tiff.tiffPlanarConfig == 2 && !chunkyOnly ? 2 : 1;
    }
    // PhotometricInterpretation as the file states it.
    uint16_t PhotometricCode() const;
    // The last offset the file's layout can point at.
    int64_t MaxOffset() const { return bigTiff ? INT64_MAX : 0xFFFFFFFFll; }
};
