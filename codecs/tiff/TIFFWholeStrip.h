#pragma once
// The shape shared by the codecs whose libraries see a strip as one piece:
// decoded whole on the first call and handed out row by row, or collected
// whole and coded when the strip closes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tiff/StripCodec.h"

class TStream;

// Where a stream decoder's output goes: the strip's bytes up to the rows
// asked for, then a scratch area whose bytes are only counted, so that the
// stream's end (and its checksum) is still reached. Far more than asked is
// not a strip of this page. Not `exact`: the stream's size is not known,
// `wanted` is only its bound, and a stream that ends within it is whole.
class TStripOutput {
public:
    TStripOutput(std::vector<uint8_t>& out, int64_t wanted, bool exact = true);
    // Where the next output goes and how much fits there; Window first.
    uint8_t* Window();
    size_t Room() const;
    void Took(size_t n);
    bool TooLong() const;
    int64_t Produced() const { return produced_; }
    // The strip's bytes trimmed to what was produced; whole when `ended` and
    // every byte asked for came, else damaged or unusable with `reason`.
    TStripResult Finish(bool ended, const char* reason);

private:
    std::vector<uint8_t>& out_;
    int64_t wanted_;
    bool exact_;
    int64_t produced_ = 0;
    int64_t excess_ = 0;
    std::vector<uint8_t> scratch_;
};

// A strip decoded whole on the first call into at most its rows' bytes.
// Every row of a strip that did not decode whole is damaged, even one that
// came out.
class TIEWholeStripReader : public TIEStripReader {
public:
    TIEWholeStripReader(const uint8_t* input, int64_t count, int64_t rowLength, int rows);
    TStripResult ReadRows(uint8_t* dst, int rows) final;

protected:
    // The strip into out, at most `wanted` bytes kept.
    virtual TStripResult Decode(const uint8_t* input, int64_t count, std::vector<uint8_t>& out, int64_t wanted) = 0;

private:
    const uint8_t* input_;
    int64_t count_;
    int64_t rowLength_;
    int rows_;
    bool decoded_ = false;
    TStripResult decode_;
    std::vector<uint8_t> bytes_;
    int64_t next_ = 0;
};

// A strip collected whole and coded on Close. A failed coding or a short
// write sets the abort flag.
class TIEWholeStripWriter : public TIEStripWriter {
public:
    TIEWholeStripWriter(TStream& out, bool& aborting);
    void Write(const uint8_t* row, int64_t length) final;
    void Close() final;

protected:
    // False when the library could not code the strip.
    virtual bool Encode(const std::vector<uint8_t>& strip, std::vector<uint8_t>& coded) = 0;

private:
    TStream& out_;
    bool& aborting_;
    std::vector<uint8_t> strip_;
};
