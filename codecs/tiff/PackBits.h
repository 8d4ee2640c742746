#pragma once
// PackBits strip codec (Compression 32773). Rows are coded on their own:
// no run or literal crosses a row boundary.
#include <cstdint>

#include "codecs/tiff/StripCodec.h"

class TStream;

// Decodes one row of rowLength bytes from data[pos, length), advancing pos.
// Control bytes are read until the row is full or the data is used up; bytes
// a control byte gives beyond the row are consumed but not stored. With
// fillOrder 2 every input byte is bit-reversed as it is read. Gives the row
// bytes filled (the rest of the row is left as it was): whole when the row is
// full, damaged when the data ended first (a literal or run cut short too).
TStripResult PackBitsDecodeRow(uint8_t* row, int rowLength, const uint8_t* data, int64_t length, int64_t& pos,
                               int fillOrder);

// Codes one row: runs of 4 or more equal bytes (at most 128) as runs, the rest
// as literals of at most 128 bytes. A short write sets `aborting`.
void PackBitsEncodeRow(const uint8_t* row, int rowLength, TStream& out, bool& aborting);

// One PackBits strip, rowLength bytes a row.
class TIEPackBitsStripReader : public TIEStripReader {
public:
    TIEPackBitsStripReader(const uint8_t* data, int64_t length, int rowLength, int fillOrder);
    TStripResult ReadRows(uint8_t* dst, int rows) override;

private:
    const uint8_t* data_;
    int64_t length_;
    int64_t pos_ = 0;
    int rowLength_;
    int fillOrder_;
    bool producedAny_ = false;
};

class TIEPackBitsStripWriter : public TIEStripWriter {
public:
    TIEPackBitsStripWriter(TStream& out, bool& aborting) : out_(out), aborting_(aborting) {}
    void Write(const uint8_t* row, int64_t length) override;
    void Close() override {}

private:
    TStream& out_;
    bool& aborting_;
};
