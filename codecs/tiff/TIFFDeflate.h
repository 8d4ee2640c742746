#pragma once
// Deflate strip codec (Compressions 8 and 32946) over zlib: one zlib stream
// per strip.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

class TStream;

// A zlib failure that is not a matter of the data (a broken stream state, a
// library version mismatch): the one exception the TIFF codec lets out.
class EIEDecompressionException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Inflates a whole strip. Stops at the end of the stream, at a preset
// dictionary request, at a data error, when memory runs out, when the input is
// used up, or once maxOutput bytes are produced (maxOutput < 0: no limit); the
// bytes produced so far are the result. Other zlib errors raise
// EIEDecompressionException.
std::vector<uint8_t> InflateStrip(const uint8_t* input, int64_t count, int64_t maxOutput = -1);

// The Deflate stream of one strip being written. `level` is the record's
// effort setting: 0 fastest (zlib level 1), 1 normal (zlib's default), 2 best
// (level 9). Rows go in without flushing; Close finishes the stream. A short
// write sets `aborting`.
class TIEDeflateStripWriter {
public:
    TIEDeflateStripWriter(TStream& out, int level, bool& aborting);
    ~TIEDeflateStripWriter();
    TIEDeflateStripWriter(const TIEDeflateStripWriter&) = delete;
    TIEDeflateStripWriter& operator=(const TIEDeflateStripWriter&) = delete;

    void Write(const uint8_t* row, int64_t length);
    void Close();

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
