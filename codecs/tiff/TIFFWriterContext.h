#pragma once
// What one TIFF write decided before any byte of image data goes out: the
// record reconciled with the bitmap, and the layout that follows from it.
// Made by the reconciliation, read by the row conversion, the strip loop and
// the tag writer; lives for one WriteTIFF call.
#include <cstdint>
#include <memory>

#include "codecs/tiff/LzwRoutines.h"
#include "imageio/TIFFTags.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "imaging/TIEQuantizer.h"
#include "imaging/TIESampleFrame.h"

struct TTIFFWriterContext {
    explicit TTIFFWriterContext(TIOParamsVals& record) : params(record) {}

    TIOParamsVals& params;
    // The bitmap the rows come from: the caller's, or `owned` when the
    // reconciliation had to convert it.
    TIEBitmap* bitmap = nullptr;
    std::unique_ptr<TIEBitmap> owned;
    // Or a page kept in its own samples: its rows go out as they are, and
    // `bitmap` is an empty stand-in.
    const TIESampleFrame* frame = nullptr;

    TTIFFCompressionCode compression = TTIFFCompressionCode::none;  // Compression written
    int fillOrder = 1;
    // The colour model of the samples written: WhiteIsZero for fax data,
    // BlackIsZero for any other gray (written WhiteIsZero when invertGray).
    TTIFFPhotometricCode photometric = TTIFFPhotometricCode::rgb;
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

    bool Fax() const { return IsFax(compression); }
    bool Bilevel() const { return !frame && bitmap && bitmap->PixelFormat() == ie1g; }
    int Width() const { return frame ? static_cast<int>(frame->Width()) : bitmap->Width(); }
    int Height() const { return frame ? static_cast<int>(frame->Height()) : bitmap->Height(); }
    // Bytes of one row of the page as held (all planes).
    int64_t HeldRowBytes() const {
        return frame ? frame->Layout().RowBytes() * frame->Layout().Planes() : bitmap->RowLength();
    }
    // Colour samples per pixel, without the alpha sample.
    int ColorSamples() const {
        if (frame) return frame->Layout().samplesPerPixel - static_cast<int>(params.tiff.tiffExtraSamples.size());
        if (Bilevel() || IsGray(photometric) || photometric == TTIFFPhotometricCode::palette) return 1;
        return photometric == TTIFFPhotometricCode::separated ? 4 : 3;
    }
    int SamplesWritten() const {
        return frame ? frame->Layout().samplesPerPixel : ColorSamples() + (alpha ? 1 : 0);
    }
    int BitsWritten() const { return Bilevel() ? 1 : bits; }
    // PlanarConfiguration written: the page's own, except for fax and JPEG
    // data, which is chunky.
    int Planar() const {
        const bool chunkyOnly = Fax() || IsJpeg(compression) || compression == TTIFFCompressionCode::webp ||
                                compression == TTIFFCompressionCode::jbig;
        return params.tiff.tiffPlanarConfig == 2 && !chunkyOnly ? 2 : 1;
    }
    // PhotometricInterpretation as the file states it.
    TTIFFPhotometricCode PhotometricCode() const;
    // The last offset the file's layout can point at.
    int64_t MaxOffset() const { return bigTiff ? INT64_MAX : 0xFFFFFFFFll; }
};
