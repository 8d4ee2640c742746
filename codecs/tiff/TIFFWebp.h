#pragma once
// WebP strip codec (Compression 50001) over libwebp: each strip or tile one
// WebP image of the block's width and rows, 8-bit RGB or RGBA samples
// interleaved, as libtiff writes it.
#include <cstdint>
#include <vector>

#include "codecs/tiff/TIFFWholeStrip.h"

class TStream;

// Whether the WebP image at `offset` holds lossless (VP8L) data, reading its
// chunk headers only; false for lossy data or bytes that are no WebP image.
bool TIFFWebpBlockLossless(TStream& stream, uint64_t offset, uint64_t count);

// One block of `pixels` x `rows` pixels of `samples` (3 or 4) 8-bit samples.
// An image of another size is bad data; a cut one gives the rows before the
// cut, damaged.
class TIEWebpStripReader : public TIEWholeStripReader {
public:
    TIEWebpStripReader(const uint8_t* input, int64_t count, int64_t pixels, int samples, int rows);

protected:
    TStripResult Decode(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted) override;

private:
    int64_t pixels_;
    int samples_;
    int rows_;
};

// One block coded as a WebP image, lossless or lossy at `quality`; the
// colours under a transparent alpha are kept.
class TIEWebpStripWriter : public TIEWholeStripWriter {
public:
    TIEWebpStripWriter(TStream& out, int pixels, int samples, bool lossless, int quality, bool& aborting);

protected:
    bool Encode(const std::vector<uint8_t>& strip, std::vector<uint8_t>& coded) override;

private:
    int pixels_;
    int samples_;
    bool lossless_;
    int quality_;
};
