#pragma once
// The one shape of every strip codec's state: an object made for one strip,
// fed or drained row by row, that frees what it holds when it goes.
#include <cstdint>

#include "codecs/tiff/StripResult.h"

// Decodes one strip. Made on the strip's bytes (which must outlive it) and the
// row layout; each call continues where the last one stopped.
class TIEStripReader {
public:
    TIEStripReader() = default;
    virtual ~TIEStripReader() = default;
    TIEStripReader(const TIEStripReader&) = delete;
    TIEStripReader& operator=(const TIEStripReader&) = delete;

    // Decodes the next `rows` rows into dst, one after another. Gives the rows
    // decoded in full; rows or parts of rows the data could not give are
    // still written (0 bytes; white for fax rows), so dst is always defined
    // unless the result is unusable for bad parameters.
    virtual TStripResult ReadRows(uint8_t* dst, int rows) = 0;
};

// Codes one strip onto a stream. Rows go in with Write; Close finishes the
// strip's data. A short write sets the abort flag given at construction.
// Destroying a writer without Close writes nothing more.
class TIEStripWriter {
public:
    TIEStripWriter() = default;
    virtual ~TIEStripWriter() = default;
    TIEStripWriter(const TIEStripWriter&) = delete;
    TIEStripWriter& operator=(const TIEStripWriter&) = delete;

    virtual void Write(const uint8_t* row, int64_t length) = 0;
    virtual void Close() = 0;
};
