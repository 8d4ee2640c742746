#pragma once
// TIFF LZW strip codec (Compression 5): most significant bit first, codes of 9
// to 12 bits with the early width change. The two routines match the
// reference types of LzwRoutines.h; the reader and writer call them directly.
#include <cstdint>
#include <memory>

#include "codecs/tiff/StripCodec.h"
#include "codecs/tiff/LzwRoutines.h"

class TStream;

// Decodes one LZW strip, rowLength bytes a row. With fillOrder 2 the bits of
// every input byte are taken least significant first.
// Damaged: the strip ends (EndOfInformation, no more input bits) before the
// rows asked for, or holds a bad code (a code beyond the next free one, a
// Clear followed by a code beyond the table, a table overflow). A strip that
// gives all its rows is whole even without its EndOfInformation.
class TIELzwStripReader : public TIEStripReader {
public:
    TIELzwStripReader(const uint8_t* input, int64_t inputLength, int rowLength, int fillOrder);
    ~TIELzwStripReader() override;

    TStripResult ReadRows(uint8_t* dst, int rows) override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
    const uint8_t* input_;
    int64_t inputLength_;
    int rowLength_;
    bool lsbFirst_;
};

// Codes one LZW strip: Clear first; Close writes the pending code,
// EndOfInformation and 0 bits to a byte boundary. An empty strip is Clear and
// EndOfInformation.
class TIELzwStripWriter : public TIEStripWriter {
public:
    TIELzwStripWriter(TStream& out, bool& aborting);
    ~TIELzwStripWriter() override;

    void Write(const uint8_t* row, int64_t length) override;
    void Close() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The registered routines: one row per call over a reader or writer kept in
// `state` (see LzwRoutines.h).
TStripResult TIFFLZWDecompress(const uint8_t* input, int64_t inputLength, uint8_t* row, int rowLength,
                               std::unique_ptr<TIEStripReader>& state, int fillOrder);
void TIFFLZWCompress(const uint8_t* row, int rowLength, TStream& out, std::unique_ptr<TIEStripWriter>& state,
                     bool& aborting);
