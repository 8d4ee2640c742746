#pragma once
// What the fax row decoders share: the strip's bits, how a row ended, and
// the one-dimensional codes that two-dimensional rows use too.
#include <cstdint>
#include <cstring>

#include "codecs/tiff/FaxTables.h"
#include "codecs/tiff/StripResult.h"
#include "codecs/tiff/TIFFBitReverse.h"
#include "imaging/IEByteOrder.h"

namespace quillet::detail {

// The strip's bits as a window reader; bytes past the end read as 0.
struct TBitSource {
    const uint8_t* data;
    int64_t length;
    int64_t bits;
    bool lsbFirst;

    // The 32 bits starting at bit `pos`, the next bit in the top position.
    uint32_t Peek(int64_t pos) const { return static_cast<uint32_t>(Peek64(pos) >> 32); }

    // At least 57 bits starting at bit `pos`, the next bit in the top position.
    uint64_t Peek64(int64_t pos) const {
        int64_t byte = pos >> 3;
        uint64_t v = 0;
        if (byte + 8 <= length) {
            v = IELoadBE64(data + byte);
        } else if (byte < length) {
            uint8_t tail[8] = {};  // the bytes past the data read as 0
            std::memcpy(tail, data + byte, static_cast<size_t>(length - byte));
            v = IELoadBE64(tail);
        }
        if (lsbFirst) v = quillet::detail::ReverseBitsInBytes(v);  // within each byte: any byte order
        return v << (pos & 7);
    }
};

// Bytes of a row `width` pixels wide; no overflow at the largest widths.
inline size_t FaxRowBytes(int width) { return static_cast<size_t>((int64_t{width} + 7) / 8); }

inline TBitSource MakeSource(const uint8_t* data, int64_t length, int fillOrder) {
    return TBitSource{data, length, length * 8, fillOrder == 2};
}

// How one row's decoding ended.
struct TRowOutcome {
    int64_t pos = 0;              // bit position after the row
    bool complete = false;        // the row reached its width from its own codes
    const char* damage = nullptr; // the first damage seen, or null

    void Note(const char* why) {
        if (!damage) damage = why;
    }
};

constexpr int kRunEOL = -2;
constexpr int kRunEnd = -3;

// One run (make-up codes included) in a horizontal-mode pair. Gives the run,
// or kRunEOL with pos left at the EOL, or kRunEnd at the end of the data.
int DecodeRun(const TBitSource& src, int64_t& pos, int black, const TFaxLookups& L, TRowOutcome& o);

// One row of one-dimensional codes from pos, written whole into `row`.
TRowOutcome Decode1D(uint8_t* row, int width, const TBitSource& src, int64_t pos, const TFaxLookups& L);

// Position after the first 1 bit at or after pos (or the end of the data).
int64_t SkipToOne(const TBitSource& src, int64_t pos);

TStripResult RowResult(const TRowOutcome& o);
bool BadArguments(const uint8_t* row, int width, const uint8_t* data, int64_t length);

}  // namespace quillet::detail
