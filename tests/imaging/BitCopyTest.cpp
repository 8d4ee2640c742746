// Runs of bits copied between packed rows at any alignment, the bits around
// them untouched: bilevel canvases and packed samples rely on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/IEBitCopy.h"

namespace {

// Bits are numbered from the most significant bit of each byte, so bit 9 is the 0x40 bit of byte
// 1.
int Bit(const std::vector<uint8_t>& row, int64_t i) { return (row[size_t(i >> 3)] >> (7 - (i & 7))) & 1; }

}  // namespace

TEST(BitCopy, EveryAlignmentAndLengthCopiesExactlyThoseBits) {
    std::vector<uint8_t> src(16);
    // Successive bytes differ by 73 modulo 256, so no byte matches its neighbour.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 73 + 41);
    // Offsets 0 and 8 are byte aligned while 3, 5, 11 and 13 are not; the longest read, 13 + 64 =
    // 77 bits, stays inside the 128-bit rows.
    for (int64_t sx : {0, 3, 8, 13})
        for (int64_t dx : {0, 5, 8, 11})
            for (int64_t n : {1, 7, 8, 9, 30, 64}) {
                // Both backgrounds are needed: a bit outside the run that is wrongly cleared shows
                // only on 0xFF, and one wrongly set shows only on 0x00.
                for (uint8_t background : {uint8_t(0x00), uint8_t(0xFF)}) {
                    std::vector<uint8_t> dst(16, background);
                    IECopyBits(src.data(), sx, dst.data(), dx, n);
                    for (int64_t i = 0; i < 128; ++i) {
                        const bool inside = i >= dx && i < dx + n;
                        ASSERT_EQ(Bit(dst, i), inside ? Bit(src, sx + i - dx) : (background ? 1 : 0))
                            << "sx " << sx << " dx " << dx << " n " << n << " bit " << i;
                    }
                }
            }
}

TEST(BitCopy, SamplesOfAnyWidthReadBackAsStored) {
    std::vector<uint8_t> row(24, 0);
    const uint64_t values[] = {0xABC, 0x1, 0xFFFFFFFFFull, 0x123456789ABCDEF0ull};
    const int widths[] = {12, 1, 36, 64};
    // From bit 3 the 64-bit sample starts at bit 52, half-way through a byte, and spans nine
    // bytes; all four samples end at bit 116, inside the row's 192 bits.
    int64_t at = 3;
    for (int k = 0; k < 4; ++k) {
        IEPutBits(row.data(), at, widths[k], values[k]);
        at += widths[k];
    }
    at = 3;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(IEGetBits(row.data(), at, widths[k]), values[k]) << k;
        at += widths[k];
    }
}
