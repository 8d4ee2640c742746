/*
 * Moves bits one at a time, most significant bit first, with a byte-aligned fast path in
 * IECopyBits.
 */
#include "imaging/IEBitCopy.h"

#include <algorithm>
#include <cstring>

uint64_t IEGetBits(const uint8_t* row, int64_t bit, int bits) {
    uint64_t v = 0;
    for (int k = 0; k < bits; ++k, ++bit) v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
}

void IEPutBits(uint8_t* row, int64_t bit, int bits, uint64_t value) {
    for (int k = bits - 1; k >= 0; --k, ++bit) {
        const uint8_t m = static_cast<uint8_t>(0x80u >> (bit & 7));
        if ((value >> k) & 1u) row[bit >> 3] |= m;
        else row[bit >> 3] &= static_cast<uint8_t>(~m);
    }
}

void IECopyBits(const uint8_t* src, int64_t sx, uint8_t* dst, int64_t dx, int64_t count) {
    if (count <= 0) return;
    if ((sx & 7) == 0 && (dx & 7) == 0) {
        const int64_t whole = count >> 3;
        std::memcpy(dst + (dx >> 3), src + (sx >> 3), static_cast<size_t>(whole));
        // The tail of count & 7 bits is merged under a mask of the high bits: count 13 copies one
        // byte, then mask 0xF8 takes five bits and keeps dst's low three.
        if (const int rest = static_cast<int>(count & 7)) {
            const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
            uint8_t& d = dst[(dx >> 3) + whole];
            d = static_cast<uint8_t>((d & ~mask) | (src[(sx >> 3) + whole] & mask));
        }
        return;
    }
    // A byte's worth at a time.
    for (int64_t i = 0; i < count; i += 8) {
        const int n = static_cast<int>(std::min<int64_t>(8, count - i));
        IEPutBits(dst, dx + i, n, IEGetBits(src, sx + i, n));
    }
}
