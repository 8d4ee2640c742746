/*
 * Unpacks samples of under 8 bits to one byte each, and gives the factor that stretches gray
 * values to 0..255.
 */
#include "codecs/tiff/TIFFSampleSpread.h"

namespace quillet::detail {

void SpreadSamples(const uint8_t* src, int64_t count, int bits, uint8_t* dst) {
    if (bits == 4) {
        // Two 4-bit samples per byte, high nibble first; an odd count takes its last from the next
        // byte's high nibble.
        for (int64_t i = 0; i + 1 < count; i += 2, ++src) {
            dst[i] = uint8_t(*src >> 4);
            dst[i + 1] = uint8_t(*src & 0x0F);
        }
        if (count & 1) dst[count - 1] = uint8_t(*src >> 4);
        return;
    }
    // A byte is pulled in only when fewer than bits remain; the mask drops the older bits still in
    // acc.
    const unsigned mask = (1u << bits) - 1;
    uint32_t acc = 0;  // bits not yet taken, in the low `have` bits
    int have = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (have < bits) {
            acc = (acc << 8) | *src++;
            have += 8;
        }
        have -= bits;
        dst[i] = uint8_t((acc >> have) & mask);
    }
}

int GrayScaleFactor(int bits) {
    switch (bits) {
        // Each factor maps the top value near 255: 3 × 85 = 255, 15 × 17 = 255, 127 × 2 = 254.
        case 2: return 85;
        case 4: return 17;
        case 7: return 2;
        default: return 1;
    }
}

}  // namespace quillet::detail
