#pragma once
// One strip's or tile's rows out of its compressed bytes: the codec of the
// page's Compression, then the predictor undone, so each row holds the
// samples as stored.
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/tiff/FaxCodec.h"
#include "codecs/tiff/StripCodec.h"
#include "codecs/tiff/TIFFImageValues.h"
#include "codecs/tiff/LzwRoutines.h"

// The compressions whose rows this decoder produces (JPEG-compressed blocks
// have their own path).
bool TIFFRowCodecKnown(TTIFFCompressionCode compression);

// A page whose predictor cannot be undone for its samples: its rows would
// come out as differences, so nothing of it may be taken as decoded.
bool TIFFPredictorUnsupported(const TTIFFImageValues& values);

// Bytes a row decoder may ever be asked for: a codec turns a byte of input
// into at most a few thousand bytes, so a row longer than that bound over
// the whole stream cannot be filled.
bool TIFFRowFitsStream(int64_t rowBytes, int64_t streamSize);

// FillOrder 2 data of every non-fax codec is read with each byte's bits
// reversed; the fax decoders take the fill order themselves.
void TIFFReverseBlockBits(const TTIFFImageValues& values, uint8_t* data, int64_t length);

class TTIFFRowDecoder {
public:
    // data (length bytes, kept by the caller for the decoder's life) is
    // one block; rows of `pixels` pixels, rowBytes bytes each (one sample
    // per pixel when separatePlane); rows: how many the block holds.
    TTIFFRowDecoder(const TTIFFImageValues& values, TTIFFLZWDecompressFunc lzw, const uint8_t* data,
                    int64_t length, int64_t pixels, int64_t rowBytes, int64_t rows, bool separatePlane);
    ~TTIFFRowDecoder();
    TTIFFRowDecoder(const TTIFFRowDecoder&) = delete;
    TTIFFRowDecoder& operator=(const TTIFFRowDecoder&) = delete;

    // The next row into row (rowBytes bytes). Whole with 1 row; anything
    // else means the row is not the file's and the block has no more rows.
    TStripResult DecodeRow(uint8_t* row);

private:
    TStripResult DecodeWithCodec(uint8_t* row);

    const TTIFFImageValues& values_;
    TTIFFLZWDecompressFunc lzw_;
    const uint8_t* data_;
    int64_t length_;
    int64_t pixels_;
    int64_t rowBytes_;
    int64_t rows_;
    bool separatePlane_;
    int64_t pos_ = 0;                        // byte (or, for fax, bit) position
    TFaxReferenceRow faxReference_;          // previous fax row, white at the start
    std::unique_ptr<TIEStripReader> state_;  // the codec's state of this block (LZW, Deflate and the rest)
};
