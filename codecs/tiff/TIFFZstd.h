#pragma once
// Zstandard strip codec (Compression 50000) over libzstd: each strip one
// zstd frame, as libtiff writes it.
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/tiff/TIFFWholeStrip.h"

class TStream;

// One zstd frame into `out`, at most `wanted` bytes kept (more is decoded to
// reach the frame's end, then dropped). Whole: the frame ended after giving
// `wanted` bytes or more. Not `exact`: `wanted` only bounds a frame of
// unknown size, which is whole when it ends within it. Damaged, or unusable
// when not one byte came: cut short, bad data, a wrong checksum, a window
// beyond the decoder's memory bound.
TStripResult UnzstdStrip(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted,
                         bool exact = true);

// The frame of a whole buffer at the record's effort setting; false when
// the library failed.
bool ZstdCompress(const std::vector<uint8_t>& in, int level, std::vector<uint8_t>& out);

class TIEZstdStripReader : public TIEWholeStripReader {
public:
    using TIEWholeStripReader::TIEWholeStripReader;

protected:
    TStripResult Decode(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted) override {
        return UnzstdStrip(input, count, out, wanted);
    }
};

// The frame of one strip being written. `level` is the record's effort
// setting: 0 fastest (zstd level 1), 1 normal (9, libtiff's), 2 best (19).
class TIEZstdStripWriter : public TIEStripWriter {
public:
    TIEZstdStripWriter(TStream& out, int level, bool& aborting);
    ~TIEZstdStripWriter() override;

    void Write(const uint8_t* row, int64_t length) override;
    void Close() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
