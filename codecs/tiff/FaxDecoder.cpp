// Fax decoders: Modified Huffman and Group 3 one-dimensional rows, the run
// codes two-dimensional rows share, and the strip reader over all codings.
// Decoding never stops at bad data; it notes the first damage of each row.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/tiff/FaxBits.h"
#include "codecs/tiff/FaxCodec.h"
#include "codecs/tiff/FaxRowDecoding.h"

namespace quillet::detail {
namespace {

constexpr int kNoCode = -1;    // no run code starts here: skip one bit
constexpr int kLongFill = -2;  // fill zeros longer than any EOL code: skip them

struct TRunCode {
    int index;   // table index, kNoCode or kLongFill
    int length;  // code length, or the number of bits to skip
};

// The run code at pos for the colour (0 white, 1 black).
inline TRunCode NextRunCode(const TBitSource& src, int64_t pos, int black, const TFaxLookups& L) {
    if (pos >= src.bits) return {kFaxEndOfData, 0};
    uint32_t w = src.Peek(pos);
    if (w >= 0x01000000u) {
        uint16_t e = L.run[black][w >> 19];
        if (e == kFaxNoCode) return {kNoCode, 1};
        return {e >> 5, e & 31};
    }
    int z = w ? std::countl_zero(w) : 32;
    if (z <= 10) return {kFaxFillPrefixFirst + (z - 8), z + 1};
    if (z == 11) return {kFaxEOL, 12};
    if (z <= 30) return {kFaxEOLFillFirst + (z - 12), z + 1};
    // No code within 32 bits; stepping one bit at a time would find the
    // first EOL-with-fill only once 30 zeros remain.
    return {kLongFill, z - 30};
}

constexpr int kRunCap = 1 << 28;

}  // namespace

int DecodeRun(const TBitSource& src, int64_t& pos, int black, const TFaxLookups& L, TRowOutcome& o) {
    int total = 0;
    for (;;) {
        TRunCode c = NextRunCode(src, pos, black, L);
        if (c.index == kFaxEndOfData) return kRunEnd;
        if (c.index < 0 || Table(black)[c.index].run == -1) {
            if (c.index != kLongFill) o.Note(kStripBadCode);
            pos += c.length;
            continue;
        }
        int run = Table(black)[c.index].run;
        if (run < 0) return kRunEOL;
        pos += c.length;
        total = std::min(total + run, kRunCap);
        if (c.index < kFaxMakeupFirst) return total;
    }
}

TRowOutcome Decode1D(uint8_t* row, int width, const TBitSource& src, int64_t pos, const TFaxLookups& L) {
    std::memset(row, 0xFF, FaxRowBytes(width));
    TRowOutcome o;
    o.pos = pos;
    int x = 0, black = 0;
    bool any = false, makeup = false, cut = false;
    while (x < width || makeup) {
        TRunCode c = NextRunCode(src, o.pos, black, L);
        if (c.index == kFaxEndOfData) {
            cut = true;
            break;
        }
        if (c.index < 0 || Table(black)[c.index].run == -1) {
            // Resynchronisation: a bit that starts no code, or a prefix that
            // codes no run (long fill is not damage).
            if (c.index != kLongFill) o.Note(kStripBadCode);
            o.pos += c.length;
            continue;
        }
        const TFaxRunCode& e = Table(black)[c.index];
        if (e.run < 0) {
            if (!any) {  // an EOL before the row
                o.pos += c.length;
                continue;
            }
            // A premature EOL ends this row and is left for the next one.
            o.Note(kStripBadCode);
            cut = true;
            break;
        }
        o.pos += c.length;
        any = true;
        if (int64_t{x} + e.run > width) o.Note(kStripBadCode);  // a run past the row
        int end = static_cast<int>(std::min<int64_t>(width, int64_t{x} + e.run));
        if (black) ClearBits(row, x, end);
        x = end;
        makeup = c.index >= kFaxMakeupFirst;
        if (!makeup) black ^= 1;
    }
    if (cut && black) ClearBits(row, x, width);
    o.complete = !cut && o.pos <= src.bits;
    if (!o.complete) o.Note(kStripEndedEarly);
    return o;
}

int64_t SkipToOne(const TBitSource& src, int64_t pos) {
    while (pos < src.bits) {
        uint32_t w = src.Peek(pos);
        if (w) return std::min(src.bits, pos + std::countl_zero(w) + 1);
        pos += 32;
    }
    return src.bits;
}

TStripResult RowResult(const TRowOutcome& o) {
    if (!o.complete) return StripDamaged(0, o.damage ? o.damage : kStripEndedEarly);
    return o.damage ? StripDamaged(1, o.damage) : StripWhole(1);
}

bool BadArguments(const uint8_t* row, int width, const uint8_t* data, int64_t length) {
    return !row || width <= 0 || length < 0 || (!data && length > 0);
}

}  // namespace quillet::detail

using namespace quillet::detail;

TStripResult DecodeMHRow(uint8_t* row, int width, const uint8_t* data, int64_t length, int fillOrder,
                         int64_t& bytesUsed) {
    bytesUsed = 0;
    if (BadArguments(row, width, data, length)) return StripUnusable(kStripBadParameters);
    TRowOutcome o = Decode1D(row, width, MakeSource(data, length, fillOrder), 0, FaxLookups());
    bytesUsed = std::min(length, (o.pos + 7) / 8);
    return RowResult(o);
}

TStripResult DecodeFaxRow1D(uint8_t* row, int width, const uint8_t* data, int64_t length, int64_t& bitPos,
                            int fillOrder) {
    if (BadArguments(row, width, data, length) || bitPos < 0) return StripUnusable(kStripBadParameters);
    TRowOutcome o = Decode1D(row, width, MakeSource(data, length, fillOrder), bitPos, FaxLookups());
    bitPos = o.pos;
    return RowResult(o);
}

TIEFaxStripReader::TIEFaxStripReader(const uint8_t* data, int64_t length, TFaxCoding coding, int width,
                                     int fillOrder)
    : data_(data),
      length_(length),
      coding_(coding),
      width_(width),
      fillOrder_(fillOrder) {}

TStripResult TIEFaxStripReader::ReadRow(uint8_t* row) {
    switch (coding_) {
    case fcModifiedHuffman: {
        // Every row starts on a byte boundary.
        int64_t byte = std::min(bitPos_ / 8, length_), used = 0;
        TStripResult r = DecodeMHRow(row, width_, data_ + byte, length_ - byte, fillOrder_, used);
        bitPos_ = (byte + used) * 8;
        return r;
    }
    case fcGroup3OneD: return DecodeFaxRow1D(row, width_, data_, length_, bitPos_, fillOrder_);
    case fcGroup3TwoD:
    case fcGroup4:
        return DecodeFaxRow2D(row, ref_, width_, data_, length_, bitPos_, fillOrder_, coding_ == fcGroup3TwoD);
    }
    return StripUnusable(kStripBadParameters);
}

TStripResult TIEFaxStripReader::ReadRows(uint8_t* dst, int rows) {
    if (!dst || rows < 0 || width_ <= 0 || length_ < 0 || (!data_ && length_ > 0))
        return StripUnusable(kStripBadParameters);
    const size_t rowBytes = FaxRowBytes(width_);
    int64_t done = 0;
    const char* why = nullptr;
    for (int r = 0; r < rows; ++r, dst += rowBytes) {
        TStripResult row = ReadRow(dst);
        done += row.count;
        producedAny_ = producedAny_ || row.count > 0;
        if (!row.Whole() && !why) why = row.reason;
    }
    return why ? StripFault(producedAny_, done, why) : StripWhole(done);
}
