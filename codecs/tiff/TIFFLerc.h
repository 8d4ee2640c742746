#pragma once
// LERC strip codec (Compression 34887) over liblerc, in libtiff's layout:
// each strip or tile one Lerc2 blob of the block's width, rows and samples
// per pixel (one for a separate plane), optionally inside a zlib stream or
// a zstd frame as LercParameters (50674) states; written lossless. The
// blob holds the samples' bytes in the file's order, read as the machine's
// (libtiff swaps neither way).
#include <cstdint>
#include <vector>

#include "codecs/tiff/TIFFWholeStrip.h"

class TStream;

// LercParameters' second value: what wraps each blob.
enum class TLercWrap : uint8_t { none = 0, deflate = 1, zstd = 2 };

// One block's shape and sample type (SampleFormat 1 unsigned, 2 signed, 3
// floating point).
struct TLercLayout {
    int64_t pixels = 0;
    int rows = 0;
    int depth = 1;          // samples per pixel of the rows
    int bits = 8;
    int sampleFormat = 1;
    TLercWrap wrap = TLercWrap::none;
    int version = 4;         // LercParameters' first value, the blob's codec version

    int64_t RowBytes() const { return pixels * depth * (bits / 8); }
};

// Rows as stored, for any sample type. A blob of another size, depth or
// type is bad data. libtiff codes an 8-bit alpha sample that is only ever 0
// or 255 as the blob's mask, without the sample: such a blob of one sample
// fewer fills it back from the mask.
class TIELercStripReader : public TIEWholeStripReader {
public:
    explicit TIELercStripReader(const uint8_t* input, int64_t count, const TLercLayout& layout);

protected:
    TStripResult Decode(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted) override;

private:
    TLercLayout layout_;
};

// One block as a lossless Lerc2 blob of every sample, wrapped as asked.
class TIELercStripWriter : public TIEWholeStripWriter {
public:
    TIELercStripWriter(TStream& out, const TLercLayout& layout, bool& aborting);

protected:
    bool Encode(const std::vector<uint8_t>& strip, std::vector<uint8_t>& coded) override;

private:
    TLercLayout layout_;
};
