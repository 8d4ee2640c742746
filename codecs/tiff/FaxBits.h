#pragma once
// Bit-row helpers shared by the fax decoders and encoders: rows are one bit
// per pixel, most significant bit leftmost.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codecs/tiff/FaxTables.h"
#include "imaging/IEByteOrder.h"

namespace quillet::detail {

// First pixel in [from, end) whose bit equals `bit`, or end. Whole 64-bit
// groups of the other value are skipped at once.
inline int FindBit(const uint8_t* row, int from, int end, int bit) {
    if (from >= end) return end;
    const unsigned flip = bit ? 0u : 0xFFu;
    int i = from >> 3;
    unsigned b = ((row[i] ^ flip) & 0xFFu) & (0xFFu >> (from & 7));
    if (b) return std::min(end, (i << 3) + std::countl_zero(static_cast<uint8_t>(b)));
    ++i;
    const int bytes = ((end - 1) >> 3) + 1;
    const uint64_t flip64 = bit ? 0 : ~0ULL;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w = IELoadBE64(row + i) ^ flip64;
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
    if (prev != cbit) s = FindBit(ref, s, width, cbit);
    b1 = FindBit(ref, s, width, cbit ^ 1);
    b2 = FindBit(ref, b1 + 1, width, cbit);
}

inline const TFaxRunCode* Table(int black) { return black ? IEFaxBlackCodes : IEFaxWhiteCodes; }

}  // namespace quillet::detail
