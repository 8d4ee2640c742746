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
    uint64_t prevHead = 0;

    int64_t off[kTableSize];
    uint16_t len[kTableSize];
    // The first (up to) 8 bytes of every string, first byte lowest: a short
    // string (most of them on noisy scans) is one store from here, with no
    // copy out of the decoded bytes.
    uint64_t head[kTableSize];

    // The single bytes are entries like any other, so a code needs no test
    // of its kind.
    TLzwDecoder() {
        for (int c = 0; c < 256; ++c) {
            off[c] = 0;
            len[c] = 1;
            head[c] = static_cast<uint64_t>(c);
        }
    }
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

// The input's bits, read code by code. bitPos stays the position of the next
// code; the checks against the input's end are the only branches in the
// common case.
template <bool LsbFirst>
struct TCodeReader {
    const uint8_t* in;
    int64_t n;
    int64_t bits;  // n * 8

    // The 32 bits from byte `byte` on, most significant first; bytes past the
    // input read as 0.
    uint32_t Window(int64_t byte) const {
        uint32_t v;
        if (byte + 4 <= n) {
            v = IELoadBE32(in + byte);
        } else {
            uint8_t tail[4] = {};
            for (int k = 0; k < 4 && byte + k < n; ++k) tail[k] = in[byte + k];
            v = IELoadBE32(tail);
        }
        if constexpr (LsbFirst)
            v = static_cast<uint32_t>(quillet::detail::ReverseBitsInBytes(v));
        return v;
    }

    // The next code of `width` bits, or -1 when the input has no more.
    int Next(int64_t& bitPos, int width) const {
        if (bitPos + width > bits) return -1;
        const uint32_t v = Window(bitPos >> 3);
        const int code = static_cast<int>((v << (bitPos & 7)) >> (32 - width));
        bitPos += width;
        return code;
    }
};

constexpr int kHeadBytes = 8;

// Writes the string whose first bytes are `head` (len of them when len is
// at most kHeadBytes) at dst; the 8-byte store may run over by up to 7
// bytes (the buffer keeps that slack).
inline void PutHead(uint8_t* dst, uint64_t head) { IEStoreLE64(dst, head); }

// The head of a string of len bytes followed by one more byte.
inline uint64_t Extend(uint64_t head, int len, uint8_t byte) {
    return len < kHeadBytes ? head | (uint64_t{byte} << (8 * len)) : head;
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
// code stops it (d.error). The hot state lives in locals and goes back to d
// before anything that reads it there (growing the buffer) and at the end.
template <bool LsbFirst>
void DecodeUntil(TLzwDecoder& d, int64_t need, const uint8_t* in, int64_t n) {
    const TCodeReader<LsbFirst> reader{in, n, n * 8};
    int64_t bitPos = d.bitPos, filled = d.filled, prevOff = d.prevOff;
    int width = d.width, next = d.next, prev = d.prev, prevLen = d.prevLen;
    uint64_t prevHead = d.prevHead;
    // buf[x - base] holds strip offset x; bytes up to `room` (a strip
    // offset) may be written without growing.
    uint8_t* buf = d.buf;
    int64_t base = d.base, room = d.base + d.cap - kSlack;
    auto at = [&](int64_t stripOffset) { return buf + (stripOffset - base); };
    auto sync = [&] {
        d.bitPos = bitPos;
        d.filled = filled;
        d.prevOff = prevOff;
        d.width = width;
        d.next = next;
        d.prev = prev;
        d.prevLen = prevLen;
        d.prevHead = prevHead;
    };
    // False when the buffer cannot grow; d.error then says so.
    auto reserve = [&](int64_t extra) {
        if (filled + extra <= room) return true;
        sync();
        if (!d.Reserve(extra)) {
            d.error = kStripNoMemory;
            return false;
        }
        buf = d.buf;
        base = d.base;
        room = d.base + d.cap - kSlack;
        return true;
    };
    while (filled < need) {
        int code = reader.Next(bitPos, width);
        if (code < 0 || code == kEOI) {
            d.ended = true;
            break;
        }
        if (code == kClear) [[unlikely]] {
            next = kFirstFree;
            width = 9;
            do code = reader.Next(bitPos, width);
            while (code == kClear);
            if (code < 0 || code == kEOI) {
                d.ended = true;
                break;
            }
            if (code >= kFirstFree) {
                d.error = kStripBadCode;
                break;
            }
            if (!reserve(1)) break;
            *at(filled) = static_cast<uint8_t>(code);
            d.genStart = filled;
            prev = code;
            prevOff = filled;
            prevLen = 1;
            prevHead = static_cast<uint64_t>(code);
            filled += 1;
            continue;
        }
        const int64_t curOff = filled;
        int curLen;
        uint64_t curHead;
        if (code < next) {
            curLen = d.len[code];
            curHead = d.head[code];
            if (!reserve(curLen)) break;
            if (curLen <= kHeadBytes)
                PutHead(at(curOff), curHead);
            else
                CopyString(at(curOff), at(d.off[code]), curLen);
        } else if (code == next && prev >= 0) {
            // The string being defined: the previous one and its own first byte.
            curLen = prevLen + 1;
            curHead = Extend(prevHead, prevLen, static_cast<uint8_t>(prevHead));
            if (!reserve(curLen)) break;
            uint8_t* dst = at(curOff);
            if (curLen <= kHeadBytes) {
                PutHead(dst, curHead);
            } else {
                const uint8_t* src = at(prevOff);
                CopyString(dst, src, prevLen);
                dst[prevLen] = static_cast<uint8_t>(prevHead);
            }
        } else {
            d.error = kStripBadCode;  // beyond the table
            break;
        }
        if (prev >= 0) {
            if (next >= 4096) {
                d.error = kStripTableFull;
                break;
            }
            d.off[next] = prevOff;
            d.len[next] = static_cast<uint16_t>(prevLen + 1);
            d.head[next] = Extend(prevHead, prevLen, static_cast<uint8_t>(curHead));
            ++next;
            // The early change: one code before the width is used up.
            if (next == (1 << width) - 1 && width < 12) ++width;
        }
        prev = code;
        prevOff = curOff;
        prevLen = curLen;
        prevHead = curHead;
        filled += curLen;
    }
    sync();
}

// ---- encoding ----

// The table maps (prefix code, next byte) to the string's code. Every entry
// is one word: the 20-bit key above the 12-bit code, so a probe is a single
// load and compare. Twice the codes' count keeps the probe chains short; no
// key reaches all ones, which marks a free slot (the last prefix is 4093).
constexpr int kHashBits = 13;
constexpr uint32_t kHashMask = (1u << kHashBits) - 1;
constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;
constexpr int kLastCode = 4093;  // the table is cleared when it would pass this
constexpr int kOutBufSize = 32 * 1024;

inline uint32_t SlotOf(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kHashBits); }

struct TLzwEncoder {
    TStream& out;
    bool& aborting;
    uint64_t acc = 0;  // filled from the top
    int accBits = 0;
    int width = 9;
    int maxCode = 511;
    int freeEnt = kFirstFree;
    int prefix = -1;
    int outCount = 0;
    bool closed = false;
    uint32_t table[1u << kHashBits];
    uint8_t outBuf[kOutBufSize];

    TLzwEncoder(TStream& o, bool& a) : out(o), aborting(a) { ClearHash(); }
    void ClearHash() { std::memset(table, 0xFF, sizeof table); }

    void FlushBuffer() {
        if (outCount) {
            const int count = outCount;
            outCount = 0;
            if (out.Write(outBuf, count) != count) aborting = true;
        }
    }

    void Output(int code) {
        acc |= static_cast<uint64_t>(code) << (64 - accBits - width);
        accBits += width;
        if (accBits >= 32) {
            IEStoreBE32(outBuf + outCount, static_cast<uint32_t>(acc >> 32));
            outCount += 4;
            acc <<= 32;
            accBits -= 32;
            if (outCount > kOutBufSize - 8) FlushBuffer();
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

// The prefix and the table carry over from row to row of the strip.
void TLzwEncoder::Code(const uint8_t* row, int64_t length) {
    int64_t i = 0;
    if (prefix < 0 && length > 0) {
        Output(kClear);
        prefix = row[0];
        i = 1;
    }
    uint32_t ent = static_cast<uint32_t>(prefix);
    for (; i < length; ++i) {
        const uint32_t key = ent << 8 | row[i];
        uint32_t h = SlotOf(key);
        uint32_t e;
        while ((e = table[h]) >> 12 != key) {
            if (e == kFreeSlot) break;
            h = (h + 1) & kHashMask;
        }
        if (e != kFreeSlot) {
            ent = e & 0xFFFu;
            continue;
        }
        Output(static_cast<int>(ent));
        ent = row[i];
        if (freeEnt <= kLastCode) {
            table[h] = key << 12 | static_cast<uint32_t>(freeEnt++);
        } else {
            ClearHash();
            freeEnt = kFirstFree;
            Output(kClear);
        }
    }
    prefix = static_cast<int>(ent);
}

// The pending prefix, EndOfInformation, 0 bits to a byte.
void TLzwEncoder::Finish() {
    if (prefix < 0) Output(kClear);  // an empty strip is still a valid one
    else Output(prefix);
    Output(kEOI);
    for (; accBits > 0; accBits -= 8, acc <<= 8) outBuf[outCount++] = static_cast<uint8_t>(acc >> 56);
    acc = 0;
    accBits = 0;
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
        if (!d.ended && !d.error) {
            if (lsbFirst_)
                DecodeUntil<true>(d, d.rowStart + rowLength_, input_, inputLength_);
            else
                DecodeUntil<false>(d, d.rowStart + rowLength_, input_, inputLength_);
        }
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
