#pragma once
// LZMA strip codec (Compression 34925) over liblzma: each strip one .xz
// stream of LZMA2 data, as libtiff writes it.
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/tiff/TIFFWholeStrip.h"

class TStream;

// The .xz stream of one strip into `out`, at most `wanted` bytes kept (more
// is decoded to reach the stream's end, then dropped). Whole: the stream
// ended after giving `wanted` bytes or more. Damaged, or unusable when not
// one byte came: cut short, bad data or a wrong check, a dictionary beyond
// the decoder's memory bound.
TStripResult UnxzStrip(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted);

class TIELzmaStripReader : public TIEWholeStripReader {
public:
    using TIEWholeStripReader::TIEWholeStripReader;

protected:
    TStripResult Decode(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted) override {
        return UnxzStrip(input, count, out, wanted);
    }
};

// The .xz stream of one strip being written. `level` is the record's effort
// setting: 0 fastest (preset 1), 1 normal (preset 6, libtiff's), 2 best
// (preset 6 extreme).
class TIELzmaStripWriter : public TIEStripWriter {
public:
    TIELzmaStripWriter(TStream& out, int level, bool& aborting);
    ~TIELzmaStripWriter() override;

    void Write(const uint8_t* row, int64_t length) override;
    void Close() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
