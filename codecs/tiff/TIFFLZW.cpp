#include "codecs/tiff/TIFFLZW.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/tiff/TIFFBitReverse.h"
#include "imaging/IEByteOrder.h"
#include "platform/fs/TStream.h"

namespace {

constexpr int kClear = 256;
constexpr int kEOI = 257;
constexpr int kFirstFree = 258;
constexpr int kTableSize = 4096 + 2;
constexpr int64_t kSlack = 64;  // room for copies that run over by a few bytes

// ---- decoding ----

// The decoded bytes of the strip live in one buffer that slides forward; a
// table entry is the position (counted from the strip's start) and length of
// its string inside the decoded bytes, which always hold it because every new
// string is the previous output plus the first byte of the one after it.
struct TLzwDecoder {
    uint8_t* buf = nullptr;
    int64_t cap = 0;
    int64_t base = 0;      // strip offset of buf[0]
    int64_t filled = 0;    // strip offset of the end of the decoded bytes
    int64_t rowStart = 0;  // strip offset of the row handed out last
    int64_t genStart = 0;  // first byte any entry of the current table can refer to
    bool started = false;
    bool ended = false;           // EndOfInformation, or no more input bits
    const char* error = nullptr;  // why decoding stopped before the strip's end

    int64_t bitPos = 0;
    int width = 9;
    int next = kFirstFree;
    int prev = -1;
    int64_t prevOff = 0;
    int prevLen = 0;

    int64_t off[kTableSize];
    uint16_t len[kTableSize];

    ~TLzwDecoder() { std::free(buf); }

    uint8_t* At(int64_t stripOffset) { return buf + (stripOffset - base); }

    // Makes room for `extra` more bytes after `filled`, dropping what no row or
    // table entry needs any more.
    bool Reserve(int64_t extra) {
        int64_t need = filled - base + extra + kSlack;
        if (need <= cap) return true;
        int64_t keep = std::min(rowStart, genStart);
        if (keep > base) {
            std::memmove(buf, buf + (keep - base), static_cast<size_t>(filled - keep));
            base = keep;
            need = filled - base + extra + kSlack;
            // Keep at least half the buffer free after a move, so moves stay rare.
            if (need * 2 <= cap) return true;
        }
        int64_t ncap = std::max({need * 2, cap * 2, int64_t(4096)});
        auto* nb = static_cast<uint8_t*>(std::realloc(buf, static_cast<size_t>(ncap)));
        if (!nb) return false;
        buf = nb;
        cap = ncap;
        return true;
    }
};

// Reads the next code of `width` bits, or -1 when the input has no more.
inline int ReadCode(TLzwDecoder& d, const uint8_t* in, int64_t n, bool lsbFirst) {
    int64_t byte = d.bitPos >> 3;
    if (d.bitPos + d.width > n * 8) return -1;
    uint32_t v;
    if (byte + 4 <= n) {
        v = IELoadBE32(in + byte);
        if (lsbFirst) {
            const auto& r = quillet::detail::kBitReverse;
            v = (uint32_t(r[in[byte]]) << 24) | (uint32_t(r[in[byte + 1]]) << 16) |
                (uint32_t(r[in[byte + 2]]) << 8) | r[in[byte + 3]];
        }
    } else {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            uint32_t b = byte + k < n ? in[byte + k] : 0;
            if (lsbFirst) b = quillet::detail::kBitReverse[b];
            v |= b << (24 - 8 * k);
        }
    }
    int code = static_cast<int>((v << (d.bitPos & 7)) >> (32 - d.width));
    d.bitPos += d.width;
    return code;
}

// Copies len bytes from src to dst in 16-byte steps; both may run over by up
// to 15 bytes (the buffer keeps that slack). A source closer than 16 bytes
// behind the destination is only ever a single step.
inline void CopyString(uint8_t* dst, const uint8_t* src, int len) {
    if (len <= 16) {
        uint8_t tmp[16];
        std::memcpy(tmp, src, 16);
        std::memcpy(dst, tmp, 16);
        return;
    }
    std::memcpy(dst, src, static_cast<size_t>(len));
}

// Decodes until `need` (a strip offset) is reached, the strip ends or a bad
// code stops it (d.error).
void DecodeUntil(TLzwDecoder& d, int64_t need, const uint8_t* in, int64_t n, bool lsbFirst) {
    auto fail = [&d](const char* why) { d.error = why; };
    while (d.filled < need && !d.ended && !d.error) {
        int code = ReadCode(d, in, n, lsbFirst);
        if (code < 0 || code == kEOI) {
            d.ended = true;
            break;
        }
        if (code == kClear) {
            d.next = kFirstFree;
            d.width = 9;
            do code = ReadCode(d, in, n, lsbFirst);
            while (code == kClear);
            if (code < 0 || code == kEOI) {
                d.ended = true;
                break;
            }
            if (code >= kFirstFree) return fail(kStripBadCode);
            if (!d.Reserve(1)) return fail(kStripNoMemory);
            *d.At(d.filled) = static_cast<uint8_t>(code);
            d.genStart = d.filled;
            d.prev = code;
            d.prevOff = d.filled;
            d.prevLen = 1;
            d.filled += 1;
            continue;
        }
        int64_t curOff = d.filled;
        int curLen;
        if (code < 256) {
            if (!d.Reserve(1)) return fail(kStripNoMemory);
            *d.At(curOff) = static_cast<uint8_t>(code);
            curLen = 1;
        } else if (code < d.next) {
            curLen = d.len[code];
            if (!d.Reserve(curLen)) return fail(kStripNoMemory);
            CopyString(d.At(curOff), d.At(d.off[code]), curLen);
        } else if (code == d.next && d.prev >= 0) {
            // The string being defined: the previous one and its own first byte.
            curLen = d.prevLen + 1;
            if (!d.Reserve(curLen)) return fail(kStripNoMemory);
            uint8_t* dst = d.At(curOff);
            const uint8_t* src = d.At(d.prevOff);
            CopyString(dst, src, d.prevLen);
            dst[d.prevLen] = src[0];
        } else {
            return fail(kStripBadCode);  // beyond the table
        }
        if (d.prev >= 0) {
            if (d.next >= 4096) return fail(kStripTableFull);
            d.off[d.next] = d.prevOff;
            d.len[d.next] = static_cast<uint16_t>(d.prevLen + 1);
            ++d.next;
            if (d.next == 511)
                d.width = 10;
            else if (d.next == 1023)
                d.width = 11;
            else if (d.next == 2047)
                d.width = 12;
        }
        d.prev = code;
        d.prevOff = curOff;
        d.prevLen = curLen;
        d.filled += curLen;
    }
}

// ---- encoding ----

constexpr int kHashSize = 5003;
constexpr int kHashShift = 4;
constexpr int kOutBufSize = 254;

struct TLzwEncoder {
    TStream& out;
    bool& aborting;
    uint8_t outBuf[kOutBufSize];
    int outCount = 0;
    uint32_t acc = 0;  // filled from the top
    int accBits = 0;
    int width = 9;
    int maxCode = 511;
    int freeEnt = kFirstFree;
    int prefix = -1;
    bool closed = false;
    int32_t htab[kHashSize];
    uint16_t codetab[kHashSize];

    TLzwEncoder(TStream& o, bool& a) : out(o), aborting(a) { ClearHash(); }
    void ClearHash() { std::fill(htab, htab + kHashSize, -1); }

    void FlushBuffer() {
        if (outCount) {
            int count = outCount;
            outCount = 0;
            if (out.Write(outBuf, count) != count) aborting = true;
        }
    }

    void Output(int code) {
        acc |= static_cast<uint32_t>(code) << (32 - accBits - width);
        accBits += width;
        while (accBits >= 8) {
            outBuf[outCount++] = static_cast<uint8_t>(acc >> 24);
            acc <<= 8;
            accBits -= 8;
            if (outCount > kOutBufSize - 1) FlushBuffer();
        }
        if (code == kClear) {
            width = 9;
            maxCode = 511;
        } else if (freeEnt >= maxCode && width < 12) {
            ++width;
            maxCode = (1 << width) - 1;
        }
    }

    void Code(const uint8_t* row, int64_t length);
    void Finish();
};

// The prefix and the hash table carry over from row to row of the strip.
void TLzwEncoder::Code(const uint8_t* row, int64_t length) {
    int64_t i = 0;
    if (prefix < 0 && length > 0) {
        Output(kClear);
        prefix = row[0];
        i = 1;
    }
    int ent = prefix;
    for (; i < length; ++i) {
        int c = row[i];
        int32_t fcode = (c << 12) + ent;
        int h = (c << kHashShift) ^ ent;
        if (htab[h] == fcode) {
            ent = codetab[h];
            continue;
        }
        if (htab[h] >= 0) {
            int disp = h ? kHashSize - h : 1;
            bool found = false;
            do {
                if ((h -= disp) < 0) h += kHashSize;
                if (htab[h] == fcode) {
                    found = true;
                    break;
                }
            } while (htab[h] >= 0);
            if (found) {
                ent = codetab[h];
                continue;
            }
        }
        Output(ent);
        ent = c;
        if (freeEnt <= 4093) {
            codetab[h] = static_cast<uint16_t>(freeEnt++);
            htab[h] = fcode;
        } else {
            ClearHash();
            freeEnt = kFirstFree;
            Output(kClear);
        }
    }
    prefix = ent;
}

// The pending prefix, EndOfInformation, 0 bits to a byte.
void TLzwEncoder::Finish() {
    if (prefix < 0) Output(kClear);  // an empty strip is still a valid one
    else Output(prefix);
    Output(kEOI);
    if (accBits > 0) {
        outBuf[outCount++] = static_cast<uint8_t>(acc >> 24);
        acc = 0;
        accBits = 0;
    }
    FlushBuffer();
    closed = true;
}

}  // namespace

struct TIELzwStripReader::TImpl : TLzwDecoder {};

TIELzwStripReader::TIELzwStripReader(const uint8_t* input, int64_t inputLength, int rowLength, int fillOrder)
    : impl_(new (std::nothrow) TImpl),
      input_(input),
      inputLength_(inputLength),
      rowLength_(rowLength),
      lsbFirst_(fillOrder == 2) {}

TIELzwStripReader::~TIELzwStripReader() = default;

TStripResult TIELzwStripReader::ReadRows(uint8_t* dst, int rows) {
    if (!dst || rows < 0 || rowLength_ <= 0 || inputLength_ < 0 || (!input_ && inputLength_ > 0))
        return StripUnusable(kStripBadParameters);
    if (!impl_) {
        std::memset(dst, 0, static_cast<size_t>(rowLength_) * static_cast<size_t>(rows));
        return StripUnusable(kStripNoMemory);
    }
    TLzwDecoder& d = *impl_;
    int64_t done = 0;
    const char* why = nullptr;
    for (int r = 0; r < rows; ++r, dst += rowLength_) {
        if (d.started)
            d.rowStart += rowLength_;
        else
            d.started = true;
        DecodeUntil(d, d.rowStart + rowLength_, input_, inputLength_, lsbFirst_);
        int64_t have = std::clamp<int64_t>(d.filled - d.rowStart, 0, rowLength_);
        if (have > 0) std::memcpy(dst, d.At(d.rowStart), static_cast<size_t>(have));
        if (have == rowLength_) {
            ++done;
            continue;
        }
        // What the strip does not give reads as 0.
        std::memset(dst + have, 0, static_cast<size_t>(rowLength_ - have));
        why = d.error ? d.error : kStripEndedEarly;
    }
    if (!why) return StripWhole(done);
    return StripFault(d.filled > 0, done, why);
}

struct TIELzwStripWriter::TImpl : TLzwEncoder {
    using TLzwEncoder::TLzwEncoder;
};

TIELzwStripWriter::TIELzwStripWriter(TStream& out, bool& aborting) : impl_(std::make_unique<TImpl>(out, aborting)) {}

TIELzwStripWriter::~TIELzwStripWriter() = default;

void TIELzwStripWriter::Write(const uint8_t* row, int64_t length) {
    if (row && !impl_->closed) impl_->Code(row, length);
}

void TIELzwStripWriter::Close() {
    if (!impl_->closed) impl_->Finish();
}

TStripResult TIFFLZWDecompress(const uint8_t* input, int64_t inputLength, uint8_t* row, int rowLength,
                               std::unique_ptr<TIEStripReader>& state, int fillOrder) {
    if (!input) {
        state.reset();
        return StripWhole(0);
    }
    if (!state) {
        state.reset(new (std::nothrow) TIELzwStripReader(input, inputLength, rowLength, fillOrder));
        if (!state) {
            if (row && rowLength > 0) std::memset(row, 0, static_cast<size_t>(rowLength));
            return StripUnusable(kStripNoMemory);
        }
    }
    return state->ReadRows(row, 1);
}

void TIFFLZWCompress(const uint8_t* row, int rowLength, TStream& out, std::unique_ptr<TIEStripWriter>& state,
                     bool& aborting) {
    if (!state) state = std::make_unique<TIELzwStripWriter>(out, aborting);
    if (!row) {
        state->Close();
        state.reset();
        return;
    }
    state->Write(row, rowLength);
}
