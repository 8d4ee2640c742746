#pragma once
// Deflate strip codec (Compressions 8 and 32946): one zlib stream per
// strip, coded whole by libdeflate, and by zlib where a stream is needed (a
// damaged strip's rows, a strip too large to hold).
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/tiff/StripCodec.h"

class TStream;

// Inflates a whole strip into `out` and gives the bytes produced, at most
// maxOutput (maxOutput < 0: no limit). Stops at the end of the stream, when
// the input is used up, or at a zlib error; `out` then holds the bytes
// produced so far. Output past maxOutput is inflated and dropped, so that the
// stream's end and checksum are still read (far more of it than maxOutput
// is damage). Whole: the stream ended with a valid checksum after giving
// maxOutput bytes or more; bytes after its end are not looked at. Damaged, or
// unusable when not one byte came out: fewer than maxOutput bytes, a stream
// cut short (even after all bytes asked for), a data error or a wrong
// checksum, a preset dictionary request, memory running out, any other zlib
// failure. Nothing is raised.
TStripResult InflateStrip(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t maxOutput = -1);

// A buffer this thread's strips used before (empty the first time), and its
// return: strips reuse their memory instead of faulting in fresh pages.
std::vector<uint8_t> TakeStripScratch();
void GiveStripScratch(std::vector<uint8_t>&& buffer);

// One Deflate strip of `rows` rows of rowLength bytes, inflated on the first
// call (never beyond the strip's size) and handed out row by row. Every row of
// a strip that did not inflate whole is damaged, even one that came out.
class TIEDeflateStripReader : public TIEStripReader {
public:
    TIEDeflateStripReader(const uint8_t* input, int64_t count, int64_t rowLength, int rows);
    ~TIEDeflateStripReader() override;
    TStripResult ReadRows(uint8_t* dst, int rows) override;

private:
    const uint8_t* input_;
    int64_t count_;
    int64_t rowLength_;
    int rows_;
    bool inflated_ = false;
    TStripResult inflate_;       // how the inflation ended
    std::vector<uint8_t> bytes_;  // the inflated strip
    int64_t next_ = 0;            // offset of the next row in bytes_
};

// The Deflate stream of one strip being written. `level` is the record's
// effort setting: 0 fastest (zlib level 1), 1 normal (zlib's default), 2 best
// (level 9). Rows go in without flushing; Close finishes the stream. A short
// write or a zlib failure sets `aborting`.
class TIEDeflateStripWriter : public TIEStripWriter {
public:
    TIEDeflateStripWriter(TStream& out, int level, bool& aborting);
    ~TIEDeflateStripWriter() override;

    void Write(const uint8_t* row, int64_t length) override;
    void Close() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
