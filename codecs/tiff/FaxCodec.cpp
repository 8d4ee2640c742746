/*
 * Decodes and encodes CCITT fax rows one bit at a time. On the decoding side, TBitSource gives a
 * 32-bit window at any bit position. NextRunCode classifies the next code through the lookup
 * tables, or by counting leading zeros for fill and EOL codes. Decode1D then builds a row from
 * alternating white and black runs, while Decode2D walks the mode codes against the reference row
 * using FindB1B2, DecodeRun and Uncompressed. On the encoding side, TBitSink collects codes in the
 * state's scratch buffer and carries a partial byte between rows. SetReference keeps each coded
 * row for the next two-dimensional row, and the flush call ends with EndStrip.
 */
#include "codecs/tiff/FaxCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/tiff/TIFFBitReverse.h"
#include "platform/fs/TStream.h"

using quillet::detail::FaxLookups;
using quillet::detail::kFaxNoCode;
using quillet::detail::TFaxLookups;

namespace {

inline uint64_t FromBigEndian(uint64_t v) {
    // On little-endian hosts the bytes are swapped so the first byte in memory lands in the top
    // bits, which lets countl_zero count pixels from the left.
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
    return v;
}

inline uint64_t LoadBE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return FromBigEndian(v);
}

// First pixel in [from, end) whose bit equals `bit`, or end. Whole 64-bit
// groups of the other value are skipped at once.
inline int FindBit(const uint8_t* row, int from, int end, int bit) {
    if (from >= end) return end;
    const unsigned flip = bit ? 0u : 0xFFu;
    int i = from >> 3;
    // Masks off the pixels before `from` in its byte; for example, from = 10 gives i = 1 and the
    // mask 0xFF >> 2 = 0x3F.
    unsigned b = ((row[i] ^ flip) & 0xFFu) & (0xFFu >> (from & 7));
    // Clamped to end because padding bits past the width in the last byte may also match.
    if (b) return std::min(end, (i << 3) + std::countl_zero(static_cast<uint8_t>(b)));
    ++i;
    // The count of bytes that hold pixels [0, end); end = 17 gives 3.
    const int bytes = ((end - 1) >> 3) + 1;
    const uint64_t flip64 = bit ? 0 : ~0ULL;
    // The 64-bit step runs only while eight whole bytes remain inside that count, so no byte past
    // the one holding end - 1 is read.
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w = LoadBE64(row + i) ^ flip64;
        if (w) return std::min(end, (i << 3) + std::countl_zero(w));
    }
    for (; i < bytes; ++i) {
        b = (row[i] ^ flip) & 0xFFu;
        if (b) return std::min(end, (i << 3) + std::countl_zero(static_cast<uint8_t>(b)));
    }
    return end;
}

inline int PixelBit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Clears pixels [a, b) to 0.
inline void ClearBits(uint8_t* row, int a, int b) {
    if (a >= b) return;
    // Worked case a = 3, b = 13: first = 0x1F and last = 0xF8, so byte 0 loses pixels 3..7 and
    // byte 1 loses pixels 8..12.
    int ab = a >> 3, bb = (b - 1) >> 3;
    uint8_t first = static_cast<uint8_t>(0xFFu >> (a & 7));
    uint8_t last = static_cast<uint8_t>(0xFFu << (7 - ((b - 1) & 7)));
    if (ab == bb) {
        row[ab] &= static_cast<uint8_t>(~(first & last));
    } else {
        row[ab] &= static_cast<uint8_t>(~first);
        if (bb > ab + 1) std::memset(row + ab + 1, 0, bb - ab - 1);
        row[bb] &= static_cast<uint8_t>(~last);
    }
}

// b1: the first changing element of the reference row after a0 whose colour is
// the opposite of a0's (cbit is the bit value of a0's colour); b2: the next
// change after b1. The imaginary pixel before the row has the bit whiteBit.
inline void FindB1B2(const uint8_t* ref, int a0, int width, int cbit, int whiteBit, int& b1, int& b2) {
    int s, prev;
    if (a0 < 0) {
        s = 0;
        prev = whiteBit;
    } else {
        s = a0 + 1;
        prev = PixelBit(ref, a0);
    }
    // When the reference pixel at a0 already has the opposite colour, the search first moves past
    // that run. Without this step, b1 would be a pixel inside a run instead of a real change.
    if (prev != cbit) s = FindBit(ref, s, width, cbit);
    b1 = FindBit(ref, s, width, cbit ^ 1);
    // If b1 is the width, FindBit returns the width at once, so b2 is the width as well.
    b2 = FindBit(ref, b1 + 1, width, cbit);
}

// The strip's bits as a window reader; bytes past the end read as 0.
struct TBitSource {
    const uint8_t* data;
    int64_t length;
    int64_t bits;
    bool lsbFirst;

    // The 32 bits starting at bit `pos`, the next bit in the top position.
    uint32_t Peek(int64_t pos) const {
        int64_t byte = pos >> 3;
        uint64_t v = 0;
        // Near the end of the data only the remaining bytes are copied and the rest of v stays
        // zero. This is how reads past the end come back as 0 bits.
        if (byte + 8 <= length)
            std::memcpy(&v, data + byte, 8);
        else if (byte < length)
            std::memcpy(&v, data + byte, static_cast<size_t>(length - byte));
        // FillOrder 2 reverses the bits inside each byte, so the rest of the decoder always sees
        // codes most significant bit first.
        if (lsbFirst) v = quillet::detail::ReverseBitsInBytes(v);
        v = FromBigEndian(v);
        // At most 7 bits are shifted out of the 64 loaded, so all 32 returned bits come from the
        // loaded bytes.
        return static_cast<uint32_t>((v << (pos & 7)) >> 32);
    }
};

TBitSource MakeSource(const uint8_t* data, int64_t length, int fillOrder) {
    // Null data or a negative length becomes an empty source; every Peek then gives 0 and
    // NextRunCode reports the end of the data.
    if (!data || length < 0) length = 0;
    return TBitSource{data, length, length * 8, fillOrder == 2};
}

struct TRunCode {
    int index;   // table index, or -1 when no code starts here
    int length;  // code length; for -1 the number of bits to skip
};

// The run code at pos for the colour (0 white, 1 black).
inline TRunCode NextRunCode(const TBitSource& src, int64_t pos, int black, const TFaxLookups& L) {
    if (pos >= src.bits) return {kFaxEndOfData, 0};
    uint32_t w = src.Peek(pos);
    // A 1 bit within the first 8 bits means a run code starts here. The top 13 bits then index the
    // table, whose entry holds the code index above the low 5 bits and the code length in those 5
    // bits.
    if (w >= 0x01000000u) {
        uint16_t e = L.run[black][w >> 19];
        if (e == kFaxNoCode) return {-1, 1};
        return {e >> 5, e & 31};
    }
    // With 8 or more leading zeros, the zero count alone decides between a fill prefix, a plain
    // 12-bit EOL and an EOL preceded by fill.
    int z = w ? std::countl_zero(w) : 32;
    if (z <= 10) return {kFaxFillPrefixFirst + (z - 8), z + 1};
    if (z == 11) return {kFaxEOL, 12};
    if (z <= 30) return {kFaxEOLFillFirst + (z - 12), z + 1};
    // No code within 32 bits; stepping one bit at a time would find the
    // first EOL-with-fill only once 30 zeros remain.
    return {-1, z - 30};
}

inline const TFaxRunCode* Table(int black) { return black ? IEFaxBlackCodes : IEFaxWhiteCodes; }

constexpr int kRunEOL = -2;
constexpr int kRunEnd = -3;
constexpr int kRunCap = 1 << 28;

// One run (make-up codes included) in a horizontal-mode pair. Gives the run,
// or kRunEOL with pos left at the EOL, or kRunEnd at the end of the data.
int DecodeRun(const TBitSource& src, int64_t& pos, int black, const TFaxLookups& L) {
    int total = 0;
    for (;;) {
        TRunCode c = NextRunCode(src, pos, black, L);
        if (c.index < 0) {
            pos += c.length;
            continue;
        }
        if (c.index == kFaxEndOfData) return kRunEnd;
        int run = Table(black)[c.index].run;
        // Entries with run -1 are stepped over. Any other negative run is an EOL, which is
        // returned without advancing so the caller sees it.
        if (run == -1) {
            pos += c.length;
            continue;
        }
        if (run < 0) return kRunEOL;
        pos += c.length;
        // The cap stops a long chain of make-up codes from overflowing int.
        total = std::min(total + run, kRunCap);
        // Make-up codes keep adding until a terminating code arrives; for example, a make-up code
        // of 128 followed by a terminating 5 gives 133.
        if (c.index < kFaxMakeupFirst) return total;
    }
}

int64_t Decode1D(uint8_t* row, int width, const TBitSource& src, int64_t pos, const TFaxLookups& L) {
    // The row starts all white, padding bits included, so only black runs need writing.
    std::memset(row, 0xFF, static_cast<size_t>((width + 7) / 8));
    int x = 0, black = 0;
    bool any = false, makeup = false;
    // The loop goes on past the width while a make-up code is pending, so its terminating code is
    // consumed and does not start the next row.
    while (x < width || makeup) {
        TRunCode c = NextRunCode(src, pos, black, L);
        if (c.index < 0) {
            pos += c.length;
            continue;
        }
        if (c.index == kFaxEndOfData) {
            // When the data runs out during a black run, the rest of the row stays black.
            if (black) ClearBits(row, x, width);
            break;
        }
        const TFaxRunCode& e = Table(black)[c.index];
        if (e.run == -1) {
            pos += c.length;
            continue;
        }
        if (e.run < 0) {
            // EOLs that come before the row's first run are skipped rather than ending an empty
            // row.
            if (!any) {
                pos += c.length;
                continue;
            }
            // A premature EOL ends this row and is left for the next one.
            if (black) ClearBits(row, x, width);
            break;
        }
        pos += c.length;
        any = true;
        // A run that reaches past the width is cut at the width.
        int end = std::min(width, x + e.run);
        if (black) ClearBits(row, x, end);
        x = end;
        if (c.index < kFaxMakeupFirst) {
            black ^= 1;
            makeup = false;
        } else {
            makeup = true;
        }
    }
    return pos;
}

// Position after the first 1 bit at or after pos (or the end of the data).
int64_t SkipToOne(const TBitSource& src, int64_t pos) {
    // Scans 32 bits at a time. This is used to step over fill zeros and the 1 that ends an EOL.
    while (pos < src.bits) {
        uint32_t w = src.Peek(pos);
        if (w) return std::min(src.bits, pos + std::countl_zero(w) + 1);
        pos += 32;
    }
    return src.bits;
}

// Uncompressed mode (T.4 Annex): words of z zeros and a 1. Gives the new a0.
int Uncompressed(uint8_t* row, int width, const TBitSource& src, int64_t& pos, int a0, int& black) {
    int x = std::max(a0, 0);
    while (pos < src.bits) {
        uint32_t w = src.Peek(pos);
        int z = w ? std::countl_zero(w) : 32;
        // Words of 1 to 5 bits (z zeros, then a 1) are z white pixels followed by one black pixel.
        // Pixels past the width are dropped.
        if (z <= 4) {  // z white pixels, then one black
            int bx = x + z;
            if (bx < width) ClearBits(row, bx, bx + 1);
            x = std::min(width, bx + 1);
            pos += z + 1;
        } else if (z == 5) {  // five white pixels
            x = std::min(width, x + 5);
            pos += 6;
        } else if (z <= 10) {  // exit: z - 6 white pixels, then the colour of the next run
            x = std::min(width, x + (z - 6));
            pos += z + 1;
            black = static_cast<int>(src.Peek(pos) >> 31);
            ++pos;
            return x;
        } else {
            break;  // not a word of this mode: leave it
        }
    }
    return x;
}

int64_t Decode2D(uint8_t* row, uint8_t* ref, int width, const TBitSource& src, int64_t pos, bool g3,
                 const TFaxLookups& L) {
    const size_t nbytes = static_cast<size_t>((width + 7) / 8);
    std::memset(row, 0xFF, nbytes);
    int a0 = -1, black = 0;
    bool first = true;
    while (a0 < width && pos < src.bits) {
        uint32_t w = src.Peek(pos);
        // The mode table is indexed with the top 12 bits of the window; its entry's length tells
        // how far to advance.
        int mode = L.mode[w >> 20];
        int len = IEFaxModeCodes[mode].length;
        switch (mode) {
        case fmPass: {
            int b1, b2;
            // Pass mode fills a0 up to b2 with the current colour and keeps that colour.
            FindB1B2(ref, a0, width, black ^ 1, 1, b1, b2);
            if (black) ClearBits(row, std::max(a0, 0), b2);
            a0 = b2;
            pos += len;
            break;
        }
        case fmHorizontal: {
            int64_t p = pos + len;
            int r1 = DecodeRun(src, p, black, L);
            // The second run is decoded only when the first succeeded, so an EOL or the end of
            // data in either run drops the whole pair.
            int r2 = r1 >= 0 ? DecodeRun(src, p, black ^ 1, L) : r1;
            if (r2 < 0) {
                // The pair is dropped; an EOL stays for the loop to see.
                pos = r2 == kRunEnd ? src.bits : p;
                break;
            }
            int s = std::max(a0, 0);
            // The sums are done in 64 bits because a run may be as large as kRunCap before it is
            // clamped to the width.
            int e1 = static_cast<int>(std::min<int64_t>(width, int64_t(s) + r1));
            int e2 = static_cast<int>(std::min<int64_t>(width, int64_t(e1) + r2));
            // The pair is the current colour followed by the other one; because the row starts
            // white, only the black run is cleared, and a0's colour stays the same.
            if (black)
                ClearBits(row, s, e1);
            else
                ClearBits(row, e1, e2);
            a0 = e2;
            pos = p;
            break;
        }
        case fmVertL3: case fmVertL2: case fmVertL1: case fmVert0:
        case fmVertR1: case fmVertR2: case fmVertR3: {
            int b1, b2;
            FindB1B2(ref, a0, width, black ^ 1, 1, b1, b2);
            int s = std::max(a0, 0);
            // The step is mode - fmVert0 from b1. It is clamped so a1 never falls before a0 and
            // never passes the width.
            int a1 = std::clamp(b1 + (mode - fmVert0), s, width);
            if (black) ClearBits(row, s, a1);
            a0 = a1;
            black ^= 1;
            pos += len;
            break;
        }
        case fmExt2D:
        case fmExt1D:
            pos += len;
            a0 = Uncompressed(row, width, src, pos, a0, black);
            break;
        default: {  // fill or EOL
            // In T.6 data a fill code is simply stepped over, 12 bits at a time.
            if (mode == fmFill && !g3) {
                pos += 12;
                break;
            }
            int64_t start = pos;
            int64_t end = mode == fmEOL ? pos + 12 : SkipToOne(src, pos);
            if (!g3) {
                // An EOL in T.6 data is the end-of-block mark: nothing follows.
                if (black) ClearBits(row, std::max(a0, 0), width);
                a0 = width;
                pos = src.bits;
                break;
            }
            // An EOL at a row's start is followed by a tag bit. A tag of 1 means the row is
            // one-dimensional; it is decoded by Decode1D and becomes the reference row.
            if (first) {
                pos = end;
                if (pos >= src.bits) break;
                int tag = static_cast<int>(src.Peek(pos) >> 31);
                ++pos;
                if (tag) {
                    pos = Decode1D(row, width, src, pos, L);
                    std::memcpy(ref, row, nbytes);
                    return pos;
                }
                // Skips the `first = false` step, so an EOL after the tag bit is still treated as
                // the row's opening code.
                continue;  // still the first code of the row
            }
            // The next row's EOL: this row ends, the EOL stays.
            if (black) ClearBits(row, std::max(a0, 0), width);
            a0 = width;
            // Moves pos back to the EOL so the next call reads it as its row's opening code.
            pos = start;
            break;
        }
        }
        first = false;
    }
    // Data that ran out during a black run leaves the rest of the row black.
    if (a0 < width && black) ClearBits(row, std::max(a0, 0), width);
    // The decoded row becomes the reference for the next call.
    std::memcpy(ref, row, nbytes);
    return pos;
}

// ---- encoding ----

// Collects code bits most significant first into the state's scratch buffer.
class TBitSink {
public:
    TBitSink(TFaxEncoderState& st, int width) : st_(st) {
        // Put writes without bounds checks, so the scratch buffer is grown beforehand to a size
        // derived from the width.
        size_t need = 16 * (static_cast<size_t>(std::max(width, 0)) + 8) + 64;
        if (st_.scratch.size() < need) st_.scratch.resize(need);
        p_ = st_.scratch.data();
        // Picks up the partial byte that the previous row of the strip left pending.
        acc_ = st_.pendingByte;
        n_ = st_.pendingBits;
    }
    void Put(uint32_t code, int len) {
        acc_ = (acc_ << len) | code;
        n_ += len;
        while (n_ >= 8) {
            n_ -= 8;
            *p_++ = static_cast<uint8_t>(acc_ >> n_);
        }
    }
    void Put(const TFaxRunCode& c) { Put(c.code, c.length); }
    void PutMode(int m) { Put(IEFaxModeCodes[m].code, IEFaxModeCodes[m].length); }
    void PutRun(int black, int n) {
        const TFaxRunCode* t = Table(black);
        while (n >= 64) {
            // Make-up codes cover multiples of 64, and anything above 2560 repeats the 2560 code.
            // For n = 3000 this gives 2560 and 384, then a terminating code of 56.
            int m = n <= 2560 ? n / 64 : 40;  // index 63 + m codes m x 64
            Put(t[63 + m]);
            n -= m * 64;
        }
        Put(t[n]);
    }
    void PadToByte() {
        if (n_ > 0) Put(0, 8 - n_);
    }
    // Writes the whole bytes; keeps the partial byte pending.
    void Finish(TStream& out, int fillOrder, bool& aborting) {
        st_.pendingBits = n_;
        // Keeps only the low n_ bits. The pending byte stays most significant first and is
        // reversed only once it is completed in a later row.
        st_.pendingByte = static_cast<uint8_t>(acc_ & ((1u << n_) - 1));
        uint8_t* b = st_.scratch.data();
        size_t count = static_cast<size_t>(p_ - b);
        if (!count) return;
        if (fillOrder == 2)
            for (size_t i = 0; i < count; ++i) b[i] = quillet::detail::kBitReverse[b[i]];
        if (out.Write(b, static_cast<int64_t>(count)) != static_cast<int64_t>(count)) aborting = true;
    }

private:
    TFaxEncoderState& st_;
    uint8_t* p_;
    uint64_t acc_;
    int n_;
};

void Code1D(TBitSink& o, const uint8_t* row, int width) {
    int x = 0, black = 0;
    do {
        // Encoder rows use 1 for black, so searching for bit black ^ 1 finds where the current run
        // ends. A row that starts black first gets a zero-length white run.
        int e = FindBit(row, x, width, black ^ 1);
        o.PutRun(black, e - x);
        x = e;
        black ^= 1;
    } while (x < width);
}

void Code2D(TBitSink& o, const uint8_t* cur, const uint8_t* ref, int width) {
    int a0 = -1, black = 0;
    while (a0 < width) {
        // a1 is the next change in the current row after a0.
        int a1 = FindBit(cur, a0 < 0 ? 0 : a0 + 1, width, black ^ 1);
        int b1, b2;
        // whiteBit is 0 because encoder rows use 0 for white.
        FindB1B2(ref, a0, width, black, 0, b1, b2);
        // Pass mode is used when the reference run ends before a1; a0 then moves to b2 without
        // changing colour.
        if (b2 < a1) {
            o.PutMode(fmPass);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            o.PutMode(fmVert0 + (a1 - b1));
            a0 = a1;
            black ^= 1;
        } else {
            // Horizontal mode codes two runs, a0 to a1 and a1 to a2, and the colour is the same
            // after them.
            int a2 = FindBit(cur, a1 + 1, width, black);
            o.PutMode(fmHorizontal);
            o.PutRun(black, a1 - std::max(a0, 0));
            o.PutRun(black ^ 1, a2 - a1);
            a0 = a2;
        }
    }
}

void SetReference(TFaxEncoderState& st, const uint8_t* row, int width) {
    size_t nbytes = static_cast<size_t>((width + 7) / 8);
    // The buffer is rounded up to a whole number of 4-byte words. It is reallocated only when that
    // size changes.
    size_t words = (nbytes + 3) / 4 * 4;
    if (st.reference.size() != words) st.reference.assign(words, 0);
    // A null row gives an all-white reference, which is all zeros in the encoder's convention.
    if (row)
        std::memcpy(st.reference.data(), row, nbytes);
    else
        std::fill(st.reference.begin(), st.reference.end(), 0);
    st.hasReference = true;
}

void EndStrip(TFaxEncoderState& st) {
    st.pendingBits = 0;
    st.pendingByte = 0;
    st.hasReference = false;
    // Swapping with empty vectors frees their memory between strips.
    std::vector<uint8_t>().swap(st.reference);
    std::vector<uint8_t>().swap(st.scratch);
}

constexpr uint32_t kEOLCode = 0x001;
constexpr int kEOLLength = 12;

}  // namespace

int64_t DecodeMHRow(uint8_t* row, int width, const uint8_t* data, int64_t length, int fillOrder) {
    if (width <= 0) return 0;
    const TFaxLookups& L = FaxLookups();
    TBitSource src = MakeSource(data, length, fillOrder);
    int64_t end = Decode1D(row, width, src, 0, L);
    // Converts the end bit position to whole bytes, rounding up and capped at the length; for
    // example, 13 bits gives 2 bytes.
    return std::min(src.length, (end + 7) / 8);
}

int64_t DecodeFaxRow1D(uint8_t* row, int width, const uint8_t* data, int64_t length, int64_t bitPos,
                       int fillOrder) {
    if (width <= 0) return bitPos;
    const TFaxLookups& L = FaxLookups();
    TBitSource src = MakeSource(data, length, fillOrder);
    // A negative bit position is read from 0.
    return Decode1D(row, width, src, std::max<int64_t>(bitPos, 0), L);
}

int64_t DecodeFaxRow2D(uint8_t* row, uint8_t* refRow, int width, const uint8_t* data, int64_t length,
                       int64_t bitPos, int fillOrder, bool g3Mode) {
    if (width <= 0) return bitPos;
    const TFaxLookups& L = FaxLookups();
    TBitSource src = MakeSource(data, length, fillOrder);
    return Decode2D(row, refRow, width, src, std::max<int64_t>(bitPos, 0), g3Mode, L);
}

void EncodeMHRow(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                 TFaxEncoderState& state) {
    // Every MH row is padded to a byte, so the flush only resets the state.
    if (!row) {
        EndStrip(state);
        return;
    }
    TBitSink o(state, width);
    Code1D(o, row, width);
    o.PadToByte();
    o.Finish(out, fillOrder, aborting);
}

void EncodeFaxRow1D(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                    TFaxEncoderState& state) {
    TBitSink o(state, width);
    // One-dimensional rows are not padded, so the flush pads the final partial byte.
    if (!row) {
        o.PadToByte();
        o.Finish(out, fillOrder, aborting);
        EndStrip(state);
        return;
    }
    Code1D(o, row, width);
    o.Finish(out, fillOrder, aborting);
}

void EncodeFaxRow2D(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                    TFaxEncoderState& state) {
    TBitSink o(state, width);
    if (!row) {
        o.Put(kEOLCode, kEOLLength);
        o.PadToByte();
        o.Finish(out, fillOrder, aborting);
        EndStrip(state);
        return;
    }
    o.Put(kEOLCode, kEOLLength);
    // The strip's first row is tagged 1 and coded one-dimensionally; later rows are tagged 0 and
    // coded against the previous row.
    if (!state.hasReference) {
        o.Put(1, 1);
        Code1D(o, row, width);
    } else {
        o.Put(0, 1);
        Code2D(o, row, state.reference.data(), width);
    }
    SetReference(state, row, width);
    o.Finish(out, fillOrder, aborting);
}

void EncodeG4Row(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                 TFaxEncoderState& state) {
    TBitSink o(state, width);
    if (!row) {
        // Two EOLs make the end-of-block mark.
        o.Put(kEOLCode, kEOLLength);
        o.Put(kEOLCode, kEOLLength);
        o.PadToByte();
        o.Finish(out, fillOrder, aborting);
        EndStrip(state);
        return;
    }
    // The first row of a strip is coded against an all-white reference.
    if (!state.hasReference) SetReference(state, nullptr, width);
    Code2D(o, row, state.reference.data(), width);
    SetReference(state, row, width);
    o.Finish(out, fillOrder, aborting);
}
